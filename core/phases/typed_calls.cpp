/*
 * Hands each TypedCallResolver call to Impl, a typed::Resolver with its constructors, so
 * typed_calls.h needs none of the resolver's headers.
 */
#include "phases/typed_calls.h"

#include "typed/resolver.h"

namespace tessaron {

class TypedCallResolver::Impl : public typed::Resolver {
public:
    using typed::Resolver::Resolver;
};

TypedCallResolver::TypedCallResolver(AnalysisContext& context) : impl_(std::make_unique<Impl>(context)) {}
// Defaulted here, where Impl is a complete type.
TypedCallResolver::~TypedCallResolver() = default;

void TypedCallResolver::resolve_file(const FileFacts& facts, NameFallbacks& fallback) {
    impl_->resolve_file(facts, fallback);
}

void TypedCallResolver::finish() { impl_->finish(); }

}  // namespace tessaron
