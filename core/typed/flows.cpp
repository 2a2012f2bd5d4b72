#include <algorithm>

#include "typed/resolver.h"
#include "typed/rules.h"

namespace tessaron::typed {

// "a:D:I:NAME" read back; declaration kNone when malformed.
Resolver::Parameter Resolver::parameter(std::uint32_t file, std::string_view step) const {
    Parameter p;
    const auto first = step.find(':', 2);
    const auto second = first == std::string_view::npos ? first : step.find(':', first + 1);
    if (second == std::string_view::npos) return p;
    std::uint32_t local = 0;
    for (const char c : step.substr(2, first - 2)) {
        if (c < '0' || c > '9') return p;
        local = local * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (local >= files_[file].facts->types.declarations.size()) return p;
    p.declaration = declaration_base_[file] + local;
    p.position.assign(1, '#').append(step.substr(first + 1, second - first - 1));
    p.name = step.substr(second + 1);
    return p;
}

// A parameter's value: the first value passed to it at a call site of its declaration.
Value Resolver::argument_value(std::uint32_t file, std::string_view step) const {
    const Parameter p = parameter(file, step);
    if (p.declaration == kNone) return unknown();
    const auto flows = flows_.find(p.declaration);
    if (flows == flows_.end()) return unknown();
    for (const auto& [key, value] : flows->second)
        if (key == p.position || key == p.name) return value;
    return unknown();
}

// The functions passed to the call at `index` (the references right before it),
// recorded against the declaration it calls when it calls exactly one.
void Resolver::note_flows(std::uint32_t file, const std::vector<TypedCall>& calls, std::size_t index) {
    if (index == 0 || calls[index - 1].kind != TypedCallKind::Reference) return;
    const Value callee = callee_of(file, calls[index]);
    if (callee.kind != Kind::Func) return;
    for (std::size_t j = index; j-- > 0 && calls[j].kind == TypedCallKind::Reference;) {
        const Value v = target_value(file, calls[j]);
        if (v.kind != Kind::Func && v.kind != Kind::Instance && v.kind != Kind::Class) continue;
        auto& flows = flows_[callee.a];
        const std::string_view key = calls[j].parameter;
        if (std::none_of(flows.begin(), flows.end(), [&](const auto& f) {
                return f.first == key && f.second.kind == v.kind && f.second.a == v.a;
            })) {
            flows.emplace_back(key, v);
            flows_changed_ = true;
        }
    }
}

// The callee of the call at `index`: for a class, what its language calls on a construction.
Value Resolver::callee_of(std::uint32_t file, const TypedCall& call) {
    Value callee = target_value(file, call);
    if (callee.kind == Kind::Class) callee = rules_of(types_[callee.a].file).class_callee(callee.a);
    return callee;
}

// What every call site passes to the declarations' parameters, before any call is
// resolved. A value passed on from a parameter is known once that parameter's own
// flows are: the passes repeat while they find new flows, a few times at most.
void Resolver::collect_flows() {
    bool any_parameter = false;
    // The calls of or with a parameter, in file and call order: only they can find new
    // flows in the later passes, which visit them alone.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> with_parameters;
    flows_changed_ = false;
    for (std::uint32_t f = 0; f < files_.size(); ++f) {
        if (!files_[f].rules->parameter_flows()) continue;
        const auto& calls = files_[f].facts->types.calls;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].target.starts_with("a:")) any_parameter = true;
            if (calls[i].kind != TypedCallKind::Call) continue;
            note_flows(f, calls, i);
            if (involves_parameter(calls, i)) with_parameters.emplace_back(f, static_cast<std::uint32_t>(i));
            const std::string_view t = calls[i].target;
            if (t.starts_with("a:") && t.find('|') == std::string_view::npos) {
                const Parameter p = parameter(f, t);
                if (p.declaration != kNone) {
                    called_parameters_.emplace(p.declaration, p.position);
                    called_parameters_.emplace(p.declaration, std::string(p.name));
                }
            }
        }
    }
    // Only values passed on from or to parameters can change in a later pass.
    for (int pass = 1; pass < kFlowPasses && flows_changed_ && any_parameter; ++pass) {
        forget_evaluations();
        flows_changed_ = false;
        for (const auto& [f, i] : with_parameters) note_flows(f, files_[f].facts->types.calls, i);
    }
    if (any_parameter) {
        if (flows_changed_) {  // the last pass found flows: what was evaluated meanwhile is evaluated afresh
            forget_evaluations();
        }
        forward_called_parameters();
    }
}

// A parameter handed on to a parameter that is called is called as well.
void Resolver::forward_called_parameters() {
    for (int pass = 0; pass < kFlowPasses; ++pass) {
        bool added = false;
        for (std::uint32_t f = 0; f < files_.size(); ++f) {
            if (!files_[f].rules->forwards_parameters()) continue;
            const auto& calls = files_[f].facts->types.calls;
            for (std::size_t i = 0; i < calls.size(); ++i) {
                if (calls[i].kind != TypedCallKind::Reference || !forwarded_parameter(calls[i])) continue;
                const Parameter p = parameter(f, calls[i].target);
                if (p.declaration == kNone || called_parameters_.contains({p.declaration, p.position})) continue;
                if (!passed_to_call(f, calls, i)) continue;
                called_parameters_.emplace(p.declaration, p.position);
                called_parameters_.emplace(p.declaration, std::string(p.name));
                added = true;
            }
        }
        if (!added) break;
    }
}

bool Resolver::involves_parameter(const std::vector<TypedCall>& calls, std::size_t index) {
    if (calls[index].target.starts_with("a:")) return true;
    for (std::size_t j = index; j-- > 0 && calls[j].kind == TypedCallKind::Reference;)
        if (calls[j].target.starts_with("a:")) return true;
    return false;
}

bool Resolver::forwarded_parameter(const TypedCall& call) {
    return call.target.starts_with("a:") && call.target.find('|') == std::string::npos;
}

// Whether the reference at `index` is passed to a repository function that calls
// that parameter itself: that call is the edge, not the reference.
bool Resolver::passed_to_call(std::uint32_t file, const std::vector<TypedCall>& calls, std::size_t index) {
    std::size_t j = index + 1;
    while (j < calls.size() && calls[j].kind == TypedCallKind::Reference) ++j;
    if (j == calls.size() || called_parameters_.empty()) return false;
    // The references before one call share its callee: evaluated once for them all.
    if (passed_callee_.first != &calls[j]) passed_callee_ = {&calls[j], callee_of(file, calls[j])};
    const Value& callee = passed_callee_.second;
    if (callee.kind != Kind::Func) return false;
    return called_parameters_.contains(std::pair<std::uint32_t, std::string>(callee.a, calls[index].parameter));
}

Value Resolver::target_value(std::uint32_t file, const TypedCall& call) {
    const std::string_view target = call.target;
    const auto bar = target.rfind('|');
    if (bar != std::string_view::npos && target.substr(bar + 1).starts_with(".")) {
        const Value owner = evaluate(file, target.substr(0, bar), 0);
        return owner.kind == Kind::Unknown || owner.kind == Kind::External ? owner
                                                                           : member(owner, target.substr(bar + 2), 1);
    }
    return evaluate(file, target, 0);
}

}  // namespace tessaron::typed
