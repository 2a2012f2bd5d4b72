/*
 * Compiles a small regular-expression language into a list of instructions and tests text against
 * it by stepping all threads at once, breadth first. The language covers literals, `.`, bracket
 * classes, `^`, `$`, `(...)` and `(?:...)` groups, `|`, and single `*`, `+` or `?`, with an
 * optional leading `(?i)`. PatternCompiler parses the decoded pattern into a tree of Nodes, then
 * emits the program and derives literal filters: a set of literals one of which must occur, and
 * the exact text right after a leading `^` or right before a trailing `$`. rules_out uses only
 * those filters, and only on ASCII text; search applies them and then runs the program. A pattern
 * that ignores case lower-cases its literals and class members when compiled and is run against
 * the lower-cased text kept by MatchText.
 */
#include "graph/pattern.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "graph/case_mapping.h"

namespace tessaron {

// Decodes once and keeps both forms. The lowered form can be longer than the exact one, since
// U+0130 lowers to two code points.
MatchText::MatchText(std::string_view utf8) : exact(decode_utf8(utf8)), lowered(to_lower_unicode(exact)) {}

namespace {

// Caps group nesting so the recursive parser cannot go deep: 32 nested groups parse, and a 33rd
// fails.
constexpr int kMaxGroupDepth = 32;
// Measured in UTF-8 bytes, before decoding.
constexpr std::size_t kMaxPatternLength = 4096;

enum class NodeKind { Empty, Char, Any, Class, Begin, End, Concat, Alt, Star, Plus, Quest };

// A syntax-tree node: `c` is the code point of a Char, `cls` the index of a Class in the pattern's
// classes_, and `kids` the indexes into nodes_ of its parts.
struct Node {
    NodeKind kind = NodeKind::Empty;
    char32_t c = 0;
    unsigned cls = 0;
    std::vector<unsigned> kids;
};

// Letters and digits only, so escapes such as \d are refused instead of read as literals.
bool is_ascii_alnum(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

}  // namespace

// Parses the pattern into a syntax tree, then lays the tree out as a program.
class PatternCompiler {
public:
    explicit PatternCompiler(std::u32string text) : s_(std::move(text)) {}

    // `(?i)` is recognised only at the very start. Parsing must consume the whole pattern: a `)`
    // with no opening group ends parse_alt early, so "a)b" fails. The program always ends with
    // Match. Prefix and suffix are looked for only when the root is a concatenation rather than an
    // alternation: "^ab.c$" gives prefix "ab" and suffix "c".
    std::optional<Pattern> run() {
        if (s_.compare(0, 4, U"(?i)") == 0) {
            icase_ = true;
            pos_ = 4;
        }
        auto root = parse_alt(0);
        if (!root || pos_ != s_.size()) return std::nullopt;
        emit(*root);
        out_.program_.push_back({Pattern::Op::Match});
        out_.icase_ = icase_;
        for (const auto& literal : need(*root).any) set_literal(out_.required_.emplace_back(), literal);
        const Node& top = nodes_[*root];
        if (top.kind == NodeKind::Concat && !top.kids.empty()) {
            // Exact parts right after a leading `^`, and right before a trailing `$`.
            std::u32string run;
            if (nodes_[top.kids.front()].kind == NodeKind::Begin)
                for (std::size_t k = 1; k < top.kids.size(); ++k) {
                    const Need part = need(top.kids[k]);
                    if (!part.exact) break;
                    run += part.text;
                }
            set_literal(out_.prefix_, run);
            run.clear();
            if (nodes_[top.kids.back()].kind == NodeKind::End)
                for (std::size_t k = top.kids.size() - 1; k-- > 0;) {
                    const Need part = need(top.kids[k]);
                    if (!part.exact) break;
                    run.insert(0, part.text);
                }
            set_literal(out_.suffix_, run);
        }
        return std::move(out_);
    }

private:
    std::u32string s_;
    std::size_t pos_ = 0;
    bool icase_ = false;
    std::vector<Node> nodes_;
    Pattern out_;

    // Returns the new node's index. Nodes refer to each other by index, so nodes_ may reallocate
    // freely.
    unsigned add(Node n) {
        nodes_.push_back(std::move(n));
        return unsigned(nodes_.size() - 1);
    }
    bool at_end() const { return pos_ >= s_.size(); }
    char32_t peek() const { return s_[pos_]; }

    // A single branch needs no Alt node. "a|" gives an Alt whose second branch is an empty
    // concatenation, which matches the empty text.
    std::optional<unsigned> parse_alt(int depth) {
        if (depth > kMaxGroupDepth) return std::nullopt;
        std::vector<unsigned> branches;
        for (;;) {
            auto branch = parse_concat(depth);
            if (!branch) return std::nullopt;
            branches.push_back(*branch);
            if (at_end() || peek() != U'|') break;
            ++pos_;
        }
        if (branches.size() == 1) return branches[0];
        Node n{NodeKind::Alt};
        n.kids = std::move(branches);
        return add(std::move(n));
    }

    // Stops at `|` or `)` without consuming it and leaves it to parse_alt or the group. An empty
    // concatenation is still kept as a node with no parts.
    std::optional<unsigned> parse_concat(int depth) {
        Node n{NodeKind::Concat};
        while (!at_end() && peek() != U'|' && peek() != U')') {
            auto item = parse_repeat(depth);
            if (!item) return std::nullopt;
            n.kids.push_back(*item);
        }
        return add(std::move(n));
    }

    // The quantifier wraps only the atom just before it, so "ab*" repeats b alone.
    std::optional<unsigned> parse_repeat(int depth) {
        auto atom = parse_atom(depth);
        if (!atom) return std::nullopt;
        if (at_end()) return atom;
        NodeKind kind;
        switch (peek()) {
            case U'*': kind = NodeKind::Star; break;
            case U'+': kind = NodeKind::Plus; break;
            case U'?': kind = NodeKind::Quest; break;
            default: return atom;
        }
        ++pos_;
        // Stacked quantifiers (and lazy forms) are not supported.
        if (!at_end() && (peek() == U'*' || peek() == U'+' || peek() == U'?')) return std::nullopt;
        Node n{kind};
        n.kids.push_back(*atom);
        return add(std::move(n));
    }

    // A literal code point of the pattern, lower-cased when the pattern ignores case.
    unsigned literal(char32_t c) {
        // With case ignored, the text is matched in lower case, so a literal left in another case
        // could never match. A code point whose lower form is longer, such as U+0130, becomes a
        // concatenation of Char nodes.
        if (!icase_) {
            Node n{NodeKind::Char};
            n.c = c;
            return add(std::move(n));
        }
        std::u32string lowered;
        append_lower(c, lowered);
        Node seq{NodeKind::Concat};
        for (char32_t l : lowered) {
            Node n{NodeKind::Char};
            n.c = l;
            seq.kids.push_back(add(std::move(n)));
        }
        return seq.kids.size() == 1 ? seq.kids[0] : add(std::move(seq));
    }

    std::optional<char32_t> escaped() {
        // pos_ is just after the backslash.
        if (at_end()) return std::nullopt;
        const char32_t c = s_[pos_++];
        if (is_ascii_alnum(c)) return std::nullopt;  // \d, \w, \n, ... are not supported
        return c;
    }

    // Called only while text remains, which parse_concat checks. A group yields its inner node and
    // adds no node of its own, so "(ab)*" repeats the concatenation ab. `(?` followed by anything
    // but `:` fails, and quantifiers, closers and braces in atom position fail instead of being
    // read as literals.
    std::optional<unsigned> parse_atom(int depth) {
        const char32_t c = s_[pos_++];
        switch (c) {
            case U'(': {
                if (s_.compare(pos_, 2, U"?:") == 0) pos_ += 2;
                else if (!at_end() && peek() == U'?') return std::nullopt;  // other group forms
                auto inner = parse_alt(depth + 1);
                if (!inner || at_end() || peek() != U')') return std::nullopt;
                ++pos_;
                return inner;
            }
            case U'[': return parse_class();
            case U'.': return add(Node{NodeKind::Any});
            case U'^': return add(Node{NodeKind::Begin});
            case U'$': return add(Node{NodeKind::End});
            case U'\\': {
                auto e = escaped();
                if (!e) return std::nullopt;
                return literal(*e);
            }
            case U'*':
            case U'+':
            case U'?':
            case U')':
            case U']':
            case U'{':
            case U'}': return std::nullopt;
            default: return literal(c);
        }
    }

    // A `]` right after `[` or `[^` is taken as a member, so "[]a]" holds `]` and `a`. A `-` forms
    // a range only between two members; in "[a-]" it is a member itself. A nested `[` is refused,
    // and so are reversed ranges such as "[z-a]".
    std::optional<unsigned> parse_class() {
        Pattern::CharClass cls;
        if (!at_end() && peek() == U'^') {
            cls.negated = true;
            ++pos_;
        }
        bool first = true;
        for (;;) {
            if (at_end()) return std::nullopt;
            char32_t lo = s_[pos_++];
            if (lo == U']' && !first) break;
            first = false;
            if (lo == U'[') return std::nullopt;
            if (lo == U'\\') {
                auto e = escaped();
                if (!e) return std::nullopt;
                lo = *e;
            }
            char32_t hi = lo;
            if (pos_ + 1 < s_.size() && s_[pos_] == U'-' && s_[pos_ + 1] != U']') {
                pos_ += 1;
                hi = s_[pos_++];
                if (hi == U'\\') {
                    auto e = escaped();
                    if (!e) return std::nullopt;
                    hi = *e;
                } else if (hi == U'[') {
                    return std::nullopt;
                }
                if (hi < lo) return std::nullopt;
            }
            cls.items.push_back({lo, hi});
            // Only ranges of at most 1025 code points get their lower-case forms, added one by
            // one: "[A-C]" adds a, b and c. Lower forms longer than one code point are not added.
            if (icase_ && hi - lo <= 1024) {
                // The text is lower-cased before matching: admit the lower-case forms too.
                for (char32_t x = lo; x <= hi; ++x) {
                    std::u32string l;
                    append_lower(x, l);
                    if (l.size() == 1 && l[0] != x) cls.items.push_back({l[0], l[0]});
                }
            }
        }
        out_.classes_.push_back(std::move(cls));
        Node n{NodeKind::Class};
        n.cls = unsigned(out_.classes_.size() - 1);
        return add(std::move(n));
    }

    // `ascii` is filled only when every code point is below 0x80. Otherwise it stays empty, which
    // the ASCII filter reads as nothing to check.
    static void set_literal(Pattern::Literal& literal, const std::u32string& text) {
        literal.text = text;
        if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; }))
            literal.ascii.assign(text.begin(), text.end());
    }

    // What the text matched by a node holds: exactly `text` when `exact`, and one of the
    // literals of `any` somewhere (the most telling found; none when nothing is certain).
    struct Need {
        bool exact = false;
        std::u32string text;
        std::vector<std::u32string> any;
    };

    // How telling a set of literals is: the length of its shortest.
    static std::size_t strength(const std::vector<std::u32string>& any) {
        // An empty set is worth 0, so any literal beats it; {"foo", "ba"} is worth 2.
        std::size_t shortest = SIZE_MAX;
        for (const auto& literal : any) shortest = std::min(shortest, literal.size());
        return any.empty() ? 0 : shortest;
    }

    // Char, Alt, Concat and Plus give literals. Star, Quest, Any, Class and the assertions give
    // none, since they may match nothing or anything. An Alt is never exact and needs literals
    // from every branch, at most 8 in all, or it gives nothing: "foo|bar" needs one of "foo" and
    // "bar". Plus keeps its part's literals because that part matches at least once.
    Need need(unsigned id) const {
        constexpr std::size_t kMaxAlternatives = 8;
        const Node& n = nodes_[id];
        Need out;
        switch (n.kind) {
            case NodeKind::Empty: out.exact = true; break;
            case NodeKind::Char:
                out.exact = true;
                out.text = std::u32string(1, n.c);
                out.any = {out.text};
                break;
            case NodeKind::Plus: out.any = need(n.kids[0]).any; break;
            case NodeKind::Alt: {
                // Each alternative must hold something for the whole to.
                for (unsigned k : n.kids) {
                    Need branch = need(k);
                    if (branch.any.empty() || out.any.size() + branch.any.size() > kMaxAlternatives) return Need{};
                    for (auto& literal : branch.any) out.any.push_back(std::move(literal));
                }
                break;
            }
            case NodeKind::Concat: {
                // Runs of exact parts are literals too; the concatenation is exact when all parts are.
                std::u32string run;
                bool all_exact = true;
                auto offer = [&](std::vector<std::u32string> any) {
                    if (strength(any) > strength(out.any)) out.any = std::move(any);
                };
                // Each run of exact parts and each inexact part's set is offered, and a set
                // replaces the kept one only when its shortest literal is strictly longer. So
                // "ab.cde" keeps "cde" over "ab", and on a tie the first set offered stays.
                // "(ab)c" is exact with text "abc".
                for (unsigned k : n.kids) {
                    Need part = need(k);
                    if (part.exact) {
                        run += part.text;
                        continue;
                    }
                    all_exact = false;
                    if (!run.empty()) offer({run});
                    run.clear();
                    offer(std::move(part.any));
                }
                if (!run.empty()) offer({run});
                if (all_exact) {
                    out.exact = true;
                    out.text = run;
                }
                break;
            }
            default: break;  // optional and repeated parts, assertions: nothing certain
        }
        return out;
    }

    unsigned pc() const { return unsigned(out_.program_.size()); }
    unsigned push(Pattern::Inst inst) {
        out_.program_.push_back(inst);
        return pc() - 1;
    }

    // Lays out the program so that each node's code falls through to the code after it. Split
    // continues at both x and y, and Jump at x. "a|b" becomes 0 Split(1, 3), 1 Char a, 2 Jump 4, 3
    // Char b, 4 Match, and "a*" becomes 0 Split(1, 3), 1 Char a, 2 Jump 0, 3 Match. Targets past a
    // node's code are patched once its length is known.
    void emit(unsigned id) {
        // Copy: emitting may not add nodes, but keep the reference-free style simple.
        const Node n = nodes_[id];
        using Op = Pattern::Op;
        switch (n.kind) {
            case NodeKind::Empty: break;
            case NodeKind::Char: push({Op::Char, n.c}); break;
            case NodeKind::Any: push({Op::Any}); break;
            case NodeKind::Class: push({Op::Class, 0, n.cls}); break;
            case NodeKind::Begin: push({Op::Begin}); break;
            case NodeKind::End: push({Op::End}); break;
            case NodeKind::Concat:
                for (unsigned k : n.kids) emit(k);
                break;
            case NodeKind::Alt: {
                std::vector<unsigned> jumps;
                for (std::size_t i = 0; i + 1 < n.kids.size(); ++i) {
                    const unsigned split = push({Op::Split, 0, pc() + 1});
                    emit(n.kids[i]);
                    jumps.push_back(push({Op::Jump}));
                    out_.program_[split].y = pc();
                }
                emit(n.kids.back());
                for (unsigned j : jumps) out_.program_[j].x = pc();
                break;
            }
            case NodeKind::Star: {
                const unsigned split = push({Op::Split, 0, pc() + 1});
                emit(n.kids[0]);
                push({Op::Jump, 0, split});
                out_.program_[split].y = pc();
                break;
            }
            // Emits the body first and then a Split back to it or onward, so the body runs at
            // least once.
            case NodeKind::Plus: {
                const unsigned start = pc();
                emit(n.kids[0]);
                push({Op::Split, 0, start, pc() + 1});
                break;
            }
            case NodeKind::Quest: {
                const unsigned split = push({Op::Split, 0, pc() + 1});
                emit(n.kids[0]);
                out_.program_[split].y = pc();
                break;
            }
        }
    }
};

// Returns nullopt for a pattern that is too long or uses anything outside the supported syntax.
std::optional<Pattern> Pattern::compile(std::string_view pattern) {
    if (pattern.size() > kMaxPatternLength) return std::nullopt;
    return PatternCompiler(decode_utf8(pattern)).run();
}

namespace {

// A set of program counters with constant-time insert, test and clear. Small
// programs (all of the fixed patterns) keep their sets on the stack.
class PcSet {
public:
    static constexpr std::size_t kInline = 96;
    explicit PcSet(std::size_t n) {
        if (n > kInline) {
            heap_sparse_.resize(n);
            heap_dense_.resize(n);
            sparse_ = heap_sparse_.data();
            dense_ = heap_dense_.data();
        }
    }
    // Not copyable, because sparse_ and dense_ may point into the object's own arrays.
    PcSet(const PcSet&) = delete;
    PcSet& operator=(const PcSet&) = delete;
    // A pc is in the set only when its dense entry points back to it. That is why clear only
    // resets the size: stale sparse entries are rejected here.
    bool contains(unsigned pc) const {
        const unsigned i = sparse_[pc];
        return i < size_ && dense_[i] == pc;
    }
    // Assumes pc is absent and below the count given at construction; add_thread calls contains
    // first.
    void insert(unsigned pc) {
        sparse_[pc] = unsigned(size_);
        dense_[size_++] = pc;
    }
    void clear() { size_ = 0; }
    std::size_t size() const { return size_; }
    unsigned operator[](std::size_t i) const { return dense_[i]; }

private:
    unsigned inline_sparse_[kInline] = {};
    unsigned inline_dense_[kInline] = {};
    std::vector<unsigned> heap_sparse_, heap_dense_;
    unsigned* sparse_ = inline_sparse_;
    unsigned* dense_ = inline_dense_;
    std::size_t size_ = 0;
};

// True when c falls in some item, with the result inverted for a negated class.
bool in_class(const Pattern::CharClass& cls, char32_t c) {
    bool hit = false;
    for (const auto& item : cls.items)
        if (c >= item.lo && c <= item.hi) {
            hit = true;
            break;
        }
    return hit != cls.negated;
}

}  // namespace

// True only when the text surely cannot match. Text with any byte of 0x80 or above is never ruled
// out here.
bool Pattern::rules_out(std::string_view utf8) const {
    if (std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return false;
    // An ASCII text lower-cases byte by byte.
    std::string lowered(utf8);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return rules_out_ascii(utf8, lowered);
}

// `text` and `lowered` must be the same ASCII text, the second lower-cased, and a pattern that
// ignores case checks the lowered one. A prefix or suffix with no ASCII form is not checked.
bool Pattern::rules_out_ascii(std::string_view text, std::string_view lowered) const {
    const std::string_view s = icase_ ? lowered : text;
    if ((!prefix_.ascii.empty() && !s.starts_with(prefix_.ascii)) ||
        (!suffix_.ascii.empty() && !s.ends_with(suffix_.ascii)))
        return true;
    // An ASCII text holds no literal beyond ASCII.
    return !required_.empty() && std::none_of(required_.begin(), required_.end(), [&](const Literal& literal) {
        return !literal.ascii.empty() && s.find(literal.ascii) != std::string_view::npos;
    });
}

// The cheap tests run first: the text must start with the prefix, end with the suffix and hold one
// of the required literals, and an empty prefix or suffix always passes. Then the program is
// simulated with one set of live threads per position, so time grows with text length times
// program size and nothing backtracks.
bool Pattern::search(const MatchText& text) const {
    const std::u32string& s = icase_ ? text.lowered : text.exact;
    if (!s.starts_with(prefix_.text) || !s.ends_with(suffix_.text) ||
        (!required_.empty() && std::none_of(required_.begin(), required_.end(), [&](const Literal& literal) {
            return s.find(literal.text) != std::u32string::npos;
        })))
        return false;
    const std::size_t n = s.size();
    // The two sets swap roles each step: current holds the threads at pos, and next collects those
    // left after consuming s[pos].
    PcSet set_a(program_.size()), set_b(program_.size());
    PcSet* current = &set_a;
    PcSet* next = &set_b;
    std::vector<unsigned> stack;
    stack.reserve(program_.size());
    bool matched = false;

    // Adds the thread at `start` and every thread reachable from it without consuming text.
    auto add_thread = [&](PcSet& set, unsigned start, std::size_t pos) {
        stack.push_back(start);
        while (!stack.empty()) {
            const unsigned p = stack.back();
            stack.pop_back();
            if (set.contains(p)) continue;
            set.insert(p);
            const Inst& inst = program_[p];
            switch (inst.op) {
                case Op::Split:
                    stack.push_back(inst.y);
                    stack.push_back(inst.x);
                    break;
                case Op::Jump: stack.push_back(inst.x); break;
                case Op::Begin:
                    if (pos == 0) stack.push_back(p + 1);
                    break;
                case Op::End:
                    if (pos == n) stack.push_back(p + 1);
                    break;
                case Op::Match: matched = true; break;
                default: break;
            }
        }
    };

    // A new thread at pc 0 is seeded at every position, so a match need not start at 0. At pos ==
    // n no character is read, and the search fails unless a thread has matched.
    for (std::size_t pos = 0;; ++pos) {
        add_thread(*current, 0, pos);  // a match may start anywhere
        if (matched) return true;
        if (pos == n) return false;
        const char32_t c = s[pos];
        next->clear();
        for (std::size_t i = 0; i < current->size(); ++i) {
            const unsigned p = (*current)[i];
            const Inst& inst = program_[p];
            bool step = false;
            switch (inst.op) {
                case Op::Char: step = inst.c == c; break;
                // `.` matches any code point except a newline.
                case Op::Any: step = c != U'\n'; break;
                case Op::Class: step = in_class(classes_[inst.x], c); break;
                default: break;
            }
            // A thread on a matching instruction moves to the next instruction at pos + 1. Threads
            // on Split, Jump, Begin, End or Match consume nothing and are dropped here.
            if (step) add_thread(*next, p + 1, pos + 1);
        }
        // A Match reached while filling next means the text up to pos + 1 has matched.
        if (matched) return true;
        std::swap(current, next);
    }
}

}  // namespace tessaron
