#pragma once
// A small regular-expression engine for the fixed name and path patterns of
// entry-point scoring. Supported syntax: literals, `.`, classes `[...]` with
// ranges and negation, `^`, `$`, groups `(...)` and `(?:...)`, alternation `|`,
// the quantifiers `*`, `+`, `?`, escapes (`\.`, `\\`, ...), and a leading inline
// `(?i)` flag. Case-insensitive patterns compare the Unicode lower-case forms of
// pattern and text. Matching simulates all threads at once (no backtracking), so
// it takes time linear in the text and never recurses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

// A text prepared for matching: its code points and their lower-case form.
struct MatchText {
    explicit MatchText(std::string_view utf8);
    std::u32string exact;
    std::u32string lowered;
};

class Pattern {
public:
    // None when the pattern uses syntax outside the supported set.
    static std::optional<Pattern> compile(std::string_view pattern);

    // Unanchored search: true when the pattern matches some part of the text.
    bool search(const MatchText& text) const;
    bool search(std::string_view utf8) const { return search(MatchText(utf8)); }

    // True when the pattern cannot match the text, decided cheaply without preparing it:
    // an ASCII text that lacks a literal every match holds, or does not begin or end as an
    // anchored match must. False means "search it".
    bool rules_out(std::string_view utf8) const;
    // The same for a text known to be ASCII, given with its lower-cased form.
    bool rules_out_ascii(std::string_view text, std::string_view lowered) const;

    bool case_insensitive() const { return icase_; }

    struct ClassItem {
        char32_t lo;
        char32_t hi;
    };
    struct CharClass {
        std::vector<ClassItem> items;
        bool negated = false;
    };
    enum class Op { Char, Any, Class, Split, Jump, Begin, End, Match };
    struct Inst {
        Op op;
        char32_t c = 0;     // Char
        unsigned x = 0;     // Class index; Split/Jump target
        unsigned y = 0;     // Split second target
    };

private:
    std::vector<Inst> program_;
    std::vector<CharClass> classes_;
    bool icase_ = false;
    // Literals of every match (lower-cased when the pattern ignores case): those one of
    // which it holds, and those the text begins and ends with when the pattern is
    // anchored there; each also as bytes when it is ASCII (empty otherwise).
    struct Literal {
        std::u32string text;
        std::string ascii;
    };
    std::vector<Literal> required_;
    Literal prefix_, suffix_;

    friend class PatternCompiler;
};

}  // namespace tessaron
