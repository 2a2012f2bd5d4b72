#pragma once
// Typed call resolution: call sites resolved through the types the files declare
// (see languages/type_facts.h), for the calls phase in the typed mode. The resolver
// itself is in typed/, each language's rules in its folder under languages/.

#include <memory>
#include <vector>

#include "context.h"

namespace tessaron {

// Which symbols the name cascade may pick for a call the types could not decide.
enum class CalleeFilter : std::uint8_t { Any, Methods, Functions };

// Call sites left to the name cascade, each with the kind of symbol it may reach.
struct NameFallbacks {
    std::vector<CallSite> calls;
    std::vector<CalleeFilter> filters;
};

class TypedCallResolver {
public:
    explicit TypedCallResolver(AnalysisContext& context);
    ~TypedCallResolver();
    TypedCallResolver(const TypedCallResolver&) = delete;
    TypedCallResolver& operator=(const TypedCallResolver&) = delete;

    // Adds the edges the types decide for one file's typed calls, in call order, and
    // appends the calls whose target stayed unknown to `fallback`.
    void resolve_file(const FileFacts& facts, NameFallbacks& fallback);
    // Adds the edges that needed every file first: calls of a function's parameters.
    void finish();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessaron
