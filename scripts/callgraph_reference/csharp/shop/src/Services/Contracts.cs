using Shop.Models;

namespace Shop.Services
{
    public interface IPricing
    {
        decimal Price(Item item);
    }

    public interface INotifier
    {
        void Notify(string message);
    }
}
