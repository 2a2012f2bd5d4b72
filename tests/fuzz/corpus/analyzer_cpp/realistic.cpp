/*
 * Service finds orders through the Repository it owns and logs each hit, and a static helper
 * doubles an order's total; main builds a Service with a null repository and exits by whether id 1
 * is found.
 */
#include <map>
#include <memory>
#include "orders/service.h"

namespace acme::orders {

template <class T> class Repository { public: virtual ~Repository() = default; virtual T* get(int id) = 0; };

struct Order { int id; double total; };

class Service final : public Finder {
public:
    explicit Service(std::unique_ptr<Repository<Order>> repo) : repo_(std::move(repo)) {}
    Order* find(int id) override {
        auto* order = repo_->get(id);
        if (order) log::info("found", order->id);
        return order;
    }
    // Doubles the total, so 2.5 gives 5.0.
    static double compute(const Order& o) { return o.total * 2; }
private:
    std::unique_ptr<Repository<Order>> repo_;
    std::map<int, Order> cache_;
};

double Service::total(int id) { return compute(*find(id)); }
enum class State { Open, Closed };
using Map = std::map<int, Order>;

}  // namespace acme::orders

int main() { acme::orders::Service s(nullptr); return s.find(1) ? 0 : 1; }
