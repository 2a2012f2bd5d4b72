/*
 * Turns a file's typed call sites into call-graph edges. resolve_file finds each call's caller
 * node and skips references that only carry a parameter flow. resolve first lets the file's
 * language rules claim the call. Otherwise it evaluates the target, splitting a member step off
 * its receiver, and dispatches on the value's kind to functions, classes, interfaces, callable
 * instances or members of derived types. Calls of a declaration's own parameters are parked in
 * deferred_, and finish turns them into edges from flows_ once every file has been seen. Targets
 * that stay unknown go to the name fallback.
 */
#include "typed/resolver.h"
#include "typed/rules.h"

namespace tessaron::typed {

void Resolver::resolve_file(const FileFacts& facts, NameFallbacks& fallback) {
    const auto found = file_index_.find(facts.path);
    // A file the index never took in has no scope or rules, so its calls get nothing from the
    // types.
    if (found == file_index_.end()) return;
    const std::uint32_t file = found->second;
    const auto& calls = facts.types.calls;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const TypedCall& call = calls[i];
        // A call outside any declaration, or with a caller index past the file's declarations, has
        // no node to start an edge from.
        if (call.caller == kNoDeclaration || call.caller >= facts.types.declarations.size()) continue;
        const NodeIndex from = node_of(file, facts.types.declarations[call.caller].symbol);
        if (from == kNone) continue;
        // A reference without a name only carries a flow; where parameters forward what
        // reaches them, so does a parameter passed on, and a reference passed to a function
        // that calls it leaves the edge to that call.
        if (call.kind == TypedCallKind::Reference &&
            (call.callee.empty() ||
             (files_[file].rules->forwards_parameters() && (forwarded_parameter(call) || passed_to_call(file, calls, i)))))
            continue;
        resolve(file, from, call, fallback);
    }
}

void Resolver::finish() {
    // A deferred call matches a flow by its position key ("#" plus position) or by its parameter
    // name, so both positional and keyword passing reach it; only functions passed give edges.
    for (const Deferred& d : deferred_) {
        const auto flows = flows_.find(d.declaration);
        if (flows == flows_.end()) continue;
        for (const auto& [parameter, value] : flows->second)
            if (value.kind == Kind::Func && (parameter == d.position || parameter == d.name))
                add(d.from, value.a, kTypedParameter, d.line);
    }
}

void Resolver::add(NodeIndex from, std::uint32_t declaration, const CallGrade& grade, std::uint64_t line) {
    const DeclInfo& d = declarations_[declaration];
    // A function calling itself gets its edge: recursion is a call like any other.
    const NodeIndex to = node_of(d.file, d.declaration->symbol);
    if (to == kNone) return;
    graph_.add_edge(from, to, CallsEdge{grade.tier, grade.reason, grade.confidence, line});
}

const CallGrade& Resolver::function_grade(std::uint32_t file, const TypedCall& call, const Value& owner,
                                          std::uint32_t declaration, bool single_step) const {
    // A module or package owner grades by whether it is the file's own scope. A bare name with no
    // owner grades by where it was found: the same file, then the file's scope by name, else an
    // import. Everything else was reached through a receiver.
    if (owner.kind == Kind::Scope) return owner.a == files_[file].scope ? kTypedScope : kTypedImport;
    if (owner.kind == Kind::Unknown && single_step)
        return declarations_[declaration].file == file                   ? kTypedSameFile
               : scopes_[files_[file].scope].names.contains(call.callee) ? kTypedScope
                                                                         : kTypedImport;
    return kTypedReceiver;
}

void Resolver::resolve(std::uint32_t file, NodeIndex from, const TypedCall& call, NameFallbacks& fallback) {
    LanguageRules& rules = rules_of(file);
    if (rules.resolve_call(file, from, call)) return;
    // The value the target is taken from: the receiver of a member, or none.
    const std::string_view target = call.target;
    // An "a:" target with no "|" step is a parameter called directly. Its edges wait for finish
    // because the functions passed to it may come from any file. The call returns here even when
    // no declaration is found.
    if (call.kind == TypedCallKind::Call && target.starts_with("a:") && target.find('|') == std::string_view::npos) {
        // One of a declaration's own parameters, called.
        Parameter p = parameter(file, target);
        if (p.declaration != kNone)
            deferred_.push_back(Deferred{from, p.declaration, std::move(p.position), p.name, call.line});
        return;
    }
    const auto bar = target.rfind('|');
    Value owner{Kind::Unknown, 0, {}};
    Value v;
    // For a target "X|.f", owner is X's value and v is its member f; substr(bar + 2) skips both
    // the "|" and the ".". An unknown or external owner is passed through as v unchanged.
    if (bar != std::string_view::npos && target.substr(bar + 1).starts_with(".")) {
        owner = evaluate(file, target.substr(0, bar), 0);
        v = owner.kind == Kind::Unknown || owner.kind == Kind::External ? owner
                                                                        : member(owner, target.substr(bar + 2), 1);
    } else {
        v = evaluate(file, target, 0);
    }
    if (call.kind == TypedCallKind::Reference) {
        if (v.kind == Kind::Func) add(from, v.a, kTypedReference, call.line);
        if (v.kind == Kind::Class) rules_of(types_[v.a].file).class_reference(from, v.a, call);
        return;
    }
    // A member not found on an instance that may be of a derived type is looked for in the derived
    // types, each match getting a derived-grade edge.
    if (v.kind == Kind::External && owner.kind == Kind::Instance && owner.open) {
        for (const std::uint32_t d : derived_members(owner.a, target.substr(bar + 2)))
            add(from, d, kTypedDerived, call.line);
        return;
    }
    switch (v.kind) {
        // single_step holds only when the target has no "|", that is, when it is a bare name.
        case Kind::Func: rules.function_call(file, from, call, owner, v.a, bar == std::string_view::npos); return;
        case Kind::Class: rules_of(types_[v.a].file).class_call(file, from, v.a, call); return;
        case Kind::Iface: {
            const auto& found = implementations(v.a);
            // With more implementations than kMaxImplementations, the call gets no edge. Otherwise
            // each implementation's method of that name gets an edge, with the overload chosen by
            // the rules.
            if (found.size() > kMaxImplementations) return;
            for (const std::uint32_t t : found) {
                const Value m = type_member(t, v.text, 1);
                if (m.kind == Kind::Func) add(from, rules.interface_overload(m.a, call), kTypedInterface, call.line);
            }
            return;
        }
        case Kind::Instance: {
            // Calling an instance reaches its type's __call__ member.
            const Value m = member(v, "__call__", 1);
            if (m.kind == Kind::Func) add(from, m.a, kTypedReceiver, call.line);
            return;
        }
        case Kind::Unknown: {
            // The call goes to the name cascade, filtered to methods when it has a receiver and to
            // functions otherwise.
            if (call.callee.empty()) return;  // an implied call (a loop's __iter__) has no name to go by
            const TypedDeclaration& caller = files_[file].facts->types.declarations[call.caller];
            CallSite site;
            site.caller = caller.name;
            site.callee = call.callee;
            if (!call.receiver.empty()) site.receiver = call.receiver;
            site.line = call.line;
            site.start_byte = call.start_byte;
            fallback.calls.push_back(std::move(site));
            fallback.filters.push_back(call.has_receiver ? CalleeFilter::Methods : CalleeFilter::Functions);
            return;
        }
        default: return;  // outside the repository, or not something called
    }
}

}  // namespace tessaron::typed
