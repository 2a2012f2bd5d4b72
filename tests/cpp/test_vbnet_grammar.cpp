// The VB.NET grammar's observable surface: node kinds, visible anonymous tokens,
// field names and which kinds carry which fields, read from the generated
// node-types.json and compared with the lists the analyzer is written against.
// Also a few parses that the analyzer depends on.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "languages/mod.h"
#include "languages/walk.h"
#include "support.h"

extern "C" const TSLanguage* tree_sitter_vbnet(void);

using tessaron::testing::Parsed;

namespace {

// A minimal JSON reader, enough for node-types.json.
struct Json {
    // The tag says which payload member holds data: boolean for Bool, text for String, items for
    // Array and members for Object. Number and Null keep no payload.
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    std::string text;
    std::vector<Json> items;
    // A vector of pairs keeps the keys in document order and allows duplicate keys. get() returns
    // the first match.
    std::vector<std::pair<std::string, Json>> members;

    // Does a linear scan and returns the first member with this key. It returns nullptr when the
    // key is absent or when the value is not an object, because members is then empty.
    const Json* get(const std::string& key) const {
        for (const auto& [k, v] : members)
            if (k == key) return &v;
        return nullptr;
    }
};

class JsonReader {
public:
    explicit JsonReader(std::string text) : s_(std::move(text)) {}

    // Parses one value and then allows only trailing whitespace. An input like "[] x" reads the
    // array but returns false. On failure, out may be left partly filled.
    bool read(Json& out) {
        if (!value(out, 0)) return false;
        skip();
        return i_ == s_.size();
    }

private:
    void skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // Advances only on a full match. s_.compare clamps the length at the end of the input, so a
    // word cut short by the end compares unequal.
    bool literal(std::string_view word) {
        if (s_.compare(i_, word.size(), word) != 0) return false;
        i_ += word.size();
        return true;
    }
    bool string(std::string& out) {
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\') {
                if (++i_ >= s_.size()) return false;
                const char c = s_[i_];
                if (c == 'u') {  // the names compared here are ASCII; keep the escape as text
                    out += "\\u";
                } else {
                    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
                }
                ++i_;
                continue;
            }
            out += s_[i_++];
        }
        // Reaching the end without a closing quote means the string is unterminated, so the read
        // fails.
        if (i_ >= s_.size()) return false;
        ++i_;
        return true;
    }
    // A recursive-descent parser over s_ from i_. The depth cap of 64 bounds recursion on deeply
    // nested input, and going past it fails the read.
    bool value(Json& out, int depth) {
        if (depth > 64) return false;
        skip();
        if (i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') {
            out.kind = Json::Kind::Object;
            ++i_;
            skip();
            // Handles an empty object "{}" before the loop, which would otherwise demand a key.
            if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
            for (;;) {
                skip();
                std::string key;
                // Keys must be strings. A trailing comma such as {"a":1,} fails here because '}'
                // is not a quote.
                if (!string(key)) return false;
                skip();
                // Consumes the character even when it is not ':'. This is harmless because the
                // read then fails.
                if (i_ >= s_.size() || s_[i_++] != ':') return false;
                Json v;
                if (!value(v, depth + 1)) return false;
                out.members.emplace_back(std::move(key), std::move(v));
                skip();
                if (i_ < s_.size() && s_[i_] == ',') { ++i_; continue; }
                // After a member, only ',' or '}' is accepted. Anything else ends the read with
                // false.
                return i_ < s_.size() && s_[i_++] == '}';
            }
        }
        if (c == '[') {
            out.kind = Json::Kind::Array;
            ++i_;
            skip();
            // Handles an empty array "[]" the same way the empty object is handled above.
            if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
            for (;;) {
                Json v;
                if (!value(v, depth + 1)) return false;
                out.items.push_back(std::move(v));
                skip();
                if (i_ < s_.size() && s_[i_] == ',') { ++i_; continue; }
                return i_ < s_.size() && s_[i_++] == ']';
            }
        }
        if (c == '"') {
            out.kind = Json::Kind::String;
            return string(out.text);
        }
        // The keywords are tried only after the structural and string cases have been ruled out.
        if (literal("true")) { out.kind = Json::Kind::Bool; out.boolean = true; return true; }
        if (literal("false")) { out.kind = Json::Kind::Bool; return true; }
        if (literal("null")) return true;
        // Anything else is taken as a number. Only digits and '-' are consumed, and the value is
        // not stored; load_node_types reads no numbers.
        out.kind = Json::Kind::Number;
        while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-')) ++i_;
        return true;
    }

    // s_ is the whole input and i_ is the cursor. Every step keeps i_ <= s_.size().
    std::string s_;
    std::size_t i_ = 0;
};

// named and anonymous split the entries by their "named" flag. fields is the union of all field
// names. fields_of lists the field names per kind, and holds only kinds that carry at least one
// field.
struct NodeTypes {
    std::set<std::string> named;
    std::set<std::string> anonymous;
    std::set<std::string> fields;
    std::map<std::string, std::set<std::string>> fields_of;
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in void functions. A
// missing or broken file leaves every set empty, so the comparing tests fail with a diff.
NodeTypes load_node_types() {
    NodeTypes out;
    std::ifstream in(std::string(TESSARON_SOURCE_DIR) + "/grammars/vbnet/src/node-types.json");
    EXPECT_TRUE(in.good()) << "node-types.json not found";
    std::stringstream buffer;
    buffer << in.rdbuf();
    Json root;
    EXPECT_TRUE(JsonReader(buffer.str()).read(root)) << "node-types.json does not read as JSON";
    // The root is expected to be an array of entries. Entries lacking "type" or "named" are
    // skipped.
    for (const auto& entry : root.items) {
        const Json* type = entry.get("type");
        const Json* named = entry.get("named");
        if (!type || !named) continue;
        (named->boolean ? out.named : out.anonymous).insert(type->text);
        if (const Json* fields = entry.get("fields")) {
            // Only the keys of the "fields" object are used. A kind whose fields object is empty
            // gets no entry in fields_of.
            for (const auto& [name, _] : fields->members) {
                out.fields.insert(name);
                out.fields_of[type->text].insert(name);
            }
        }
    }
    return out;
}

// The static local loads the file once per test process, and the tests below share it. C++ makes
// this first initialization thread-safe.
const NodeTypes& node_types() {
    static const NodeTypes types = load_node_types();
    return types;
}

}  // namespace

TEST(VbnetGrammar, NamedKindsAreExactlyTheAnalyzersVocabulary) {
    const std::set<std::string> expected = {
        "modifier", "primitive_type", "relational_operator", "preprocessor_directive", "boolean_literal",
        "integer_literal", "floating_point_literal", "character_literal", "date_literal", "identifier", "comment",
        "source_file", "option_statements", "imports_statement", "namespace_name", "type_declaration",
        "namespace_block", "class_block", "module_block", "structure_block", "interface_block", "enum_block",
        "enum_member", "delegate_declaration", "inherits_clause", "implements_clause", "type_parameters",
        "type_parameter", "type_constraint", "attribute_block", "attribute", "modifiers", "const_declaration",
        "field_declaration", "variable_declarator", "array_rank_specifier", "as_clause", "type", "generic_type",
        "array_type", "type_argument_list", "method_declaration", "constructor_declaration",
        "property_declaration", "get_accessor", "set_accessor", "event_declaration", "add_handler_block",
        "remove_handler_block", "raise_event_block", "parameter_list", "parameter", "statement",
        "empty_statement", "label_statement", "dim_statement", "compound_assignment_statement",
        "assignment_statement", "left_hand_side", "call_statement", "if_statement", "elseif_clause",
        "else_clause", "select_case_statement", "case_block", "case_else_block", "case_clause",
        "while_statement", "do_statement", "for_statement", "for_each_statement", "try_statement", "catch_block",
        "finally_block", "with_statement", "using_statement", "sync_lock_statement", "return_statement",
        "exit_statement", "continue_statement", "throw_statement", "goto_statement", "redim_statement",
        "re_dim_clause", "expression", "array_literal", "parenthesized_expression", "lambda_expression",
        "lambda_parameter", "invocation", "argument_list", "argument", "member_access", "element_access",
        "new_expression", "with_initializer", "member_initializer", "object_initializers", "object_initializer",
        "unary_expression", "binary_expression", "ternary_expression", "literal", "string_literal",
        "interpolated_string_literal", "interpolation", "blank_line",
    };
    // A duplicated literal would silently collapse in the std::set. Checking the count catches a
    // duplicated or dropped entry in this list itself.
    EXPECT_EQ(expected.size(), 107u);
    // Whole-set equality means any kind the grammar adds or drops fails the test, and the diff
    // shows which one.
    EXPECT_EQ(node_types().named, expected);
}

TEST(VbnetGrammar, OnlyPunctuationIsVisibleAmongAnonymousTokens) {
    // Keywords and the operators &, :=, ? and ! are hidden.
    const std::set<std::string> expected = {
        ".", "=", "<", ">", ":", "(", ",", ")", "+=", "-=", "*=", "/=", "\\=", "^=", "&=", "<<=",
        ">>=", "{", "}", "-", "+", "^", "*", "/", "\\", "<<", ">>", "<>", "<=", ">=", "$\"", "\"",
    };
    // Like the named list, the count guards against a duplicate collapsing in the set. "$\"" is
    // the interpolated-string opener and "\"" is the plain quote.
    EXPECT_EQ(expected.size(), 32u);
    EXPECT_EQ(node_types().anonymous, expected);
}

TEST(VbnetGrammar, FieldNamesAndTheKindsThatCarryThem) {
    const std::set<std::string> expected_fields = {
        "arguments", "array", "attributes", "collection", "condition", "constraint", "default_value",
        "else_branch", "end", "exception", "false_branch", "filter", "implements", "index", "inherits",
        "initializer", "label", "left", "lock", "member", "modifiers", "name", "namespace", "object",
        "operand", "operator", "parameters", "resource", "return_type", "right", "selector", "start", "step",
        "target", "then_branch", "true_branch", "type", "upper_bound", "value", "variable",
    };
    EXPECT_EQ(expected_fields.size(), 40u);
    EXPECT_EQ(node_types().fields, expected_fields);

    // Kinds without fields are deliberately absent, which matches how load_node_types fills
    // fields_of. Map equality checks both the kinds and each kind's field set.
    const std::map<std::string, std::set<std::string>> expected = {
        {"add_handler_block", {"modifiers"}},
        {"argument", {"name"}},
        {"as_clause", {"type"}},
        {"assignment_statement", {"left", "right"}},
        {"attribute", {"name", "target"}},
        {"binary_expression", {"left", "operator", "right"}},
        {"catch_block", {"exception", "filter", "type"}},
        {"class_block", {"implements", "inherits", "modifiers", "name"}},
        {"compound_assignment_statement", {"left", "operator", "right"}},
        {"const_declaration", {"attributes", "modifiers", "name", "value"}},
        {"constructor_declaration", {"attributes", "modifiers", "parameters"}},
        {"delegate_declaration", {"modifiers", "name", "parameters", "return_type"}},
        {"dim_statement", {"initializer", "name"}},
        {"element_access", {"index", "object"}},
        {"elseif_clause", {"condition"}},
        {"enum_block", {"modifiers", "name"}},
        {"enum_member", {"name", "value"}},
        {"event_declaration", {"attributes", "modifiers", "name"}},
        {"field_declaration", {"attributes", "modifiers"}},
        {"for_each_statement", {"collection", "variable"}},
        {"for_statement", {"end", "start", "step", "variable"}},
        {"get_accessor", {"modifiers"}},
        {"goto_statement", {"label"}},
        {"if_statement", {"condition", "else_branch", "then_branch"}},
        {"imports_statement", {"namespace"}},
        {"interface_block", {"inherits", "modifiers", "name"}},
        {"invocation", {"arguments", "target"}},
        {"label_statement", {"label"}},
        {"lambda_parameter", {"name"}},
        {"member_access", {"member", "object"}},
        {"member_initializer", {"member", "value"}},
        {"method_declaration", {"attributes", "modifiers", "name", "parameters", "return_type"}},
        {"module_block", {"modifiers", "name"}},
        {"namespace_block", {"name"}},
        {"new_expression", {"type"}},
        {"parameter", {"default_value", "name"}},
        {"property_declaration", {"attributes", "initializer", "modifiers", "name", "parameters"}},
        {"raise_event_block", {"modifiers"}},
        {"re_dim_clause", {"upper_bound"}},
        {"redim_statement", {"array"}},
        {"remove_handler_block", {"modifiers"}},
        {"select_case_statement", {"selector"}},
        {"set_accessor", {"modifiers", "parameters"}},
        {"structure_block", {"implements", "modifiers", "name"}},
        {"sync_lock_statement", {"lock"}},
        {"ternary_expression", {"condition", "false_branch", "true_branch"}},
        {"type_parameter", {"constraint", "name"}},
        {"unary_expression", {"operand", "operator"}},
        {"using_statement", {"resource", "value"}},
        {"variable_declarator", {"initializer", "name"}},
        {"while_statement", {"condition"}},
        {"with_statement", {"target"}},
    };
    EXPECT_EQ(node_types().fields_of, expected);
}

namespace {

// Yields "kind:text", for example "member_access:repo.Save". A null node, such as an absent field,
// gives "<null>", so the mismatch stays readable.
std::string kind_text(TSNode node, std::string_view source) {
    if (ts_node_is_null(node)) return "<null>";
    return std::string(tessaron::kind_of(node)) + ":" + std::string(tessaron::node_text(node, source));
}

}  // namespace

TEST(VbnetGrammar, ShapesTheAnalyzerReliesOn) {
    using tessaron::field;
    const std::string src =
        "Imports System.Text\n"
        "Public Class Customer\n"
        "    Sub New()\n"
        "        repo.Save(order)\n"
        "    End Sub\n"
        "End Class\n";
    Parsed p(tree_sitter_vbnet(), src);
    ASSERT_TRUE(p.ok());
    // Printing the S-expression on failure shows where the parse went wrong.
    ASSERT_FALSE(ts_node_has_error(p.root())) << p.sexp();
    // The root's named child 0 is the Imports line and named child 1 is the class, in source
    // order.
    const TSNode imports = ts_node_named_child(p.root(), 0);
    EXPECT_EQ(kind_text(imports, p.source()), "imports_statement:Imports System.Text");
    EXPECT_EQ(kind_text(field(imports, "namespace"), p.source()), "namespace_name:System.Text");

    const TSNode cls = ts_node_named_child(p.root(), 1);
    EXPECT_EQ(tessaron::kind_of(cls), "class_block");
    const TSNode mods = field(cls, "modifiers");
    // The modifiers node wraps modifier nodes, so the wrapper and its first child both read
    // "Public" here.
    EXPECT_EQ(kind_text(mods, p.source()), "modifiers:Public");
    EXPECT_EQ(kind_text(ts_node_named_child(mods, 0), p.source()), "modifier:Public");
    EXPECT_EQ(kind_text(field(cls, "name"), p.source()), "identifier:Customer");

    // Members are direct children of the block; a constructor has no name field.
    std::optional<TSNode> ctor = tessaron::first_child_of_kind(cls, "constructor_declaration");
    // ASSERT rather than EXPECT because ctor is dereferenced on the next line.
    ASSERT_TRUE(ctor);
    EXPECT_TRUE(ts_node_is_null(field(*ctor, "name")));

    // Finds the call_statement as a direct child of the constructor, not somewhere deeper.
    std::optional<TSNode> call = tessaron::first_child_of_kind(*ctor, "call_statement");
    ASSERT_TRUE(call);
    // The call_statement holds the invocation as its first named child. The callee then sits under
    // target as a member_access.
    const TSNode invocation = ts_node_named_child(*call, 0);
    EXPECT_EQ(tessaron::kind_of(invocation), "invocation");
    const TSNode target = field(invocation, "target");
    EXPECT_EQ(kind_text(target, p.source()), "member_access:repo.Save");
    EXPECT_EQ(kind_text(field(target, "object"), p.source()), "identifier:repo");
    EXPECT_EQ(kind_text(field(target, "member"), p.source()), "identifier:Save");
}

// Node text is the source slice, so the modifiers read PUBLIC and public exactly as written. Only
// the grammar's keyword matching ignores case.
TEST(VbnetGrammar, KeywordsAreCaseInsensitiveAndModifiersKeepTheirSpelling) {
    const std::string src =
        "PUBLIC CLASS A\n"
        "END CLASS\n"
        "public class B\n"
        "end class\n";
    Parsed p(tree_sitter_vbnet(), src);
    ASSERT_TRUE(p.ok());
    ASSERT_FALSE(ts_node_has_error(p.root())) << p.sexp();
    EXPECT_EQ(kind_text(tessaron::field(ts_node_named_child(p.root(), 0), "modifiers"), p.source()),
              "modifiers:PUBLIC");
    EXPECT_EQ(kind_text(tessaron::field(ts_node_named_child(p.root(), 1), "modifiers"), p.source()),
              "modifiers:public");
}

// Constructs of real-world code map onto the existing kinds: an XML axis is a
// member access, an XML literal a literal, a generic call without arguments an
// invocation, a one-line If in a Sub lambda an if_statement.
TEST(VbnetGrammar, RealWorldConstructsMapOntoExistingKinds) {
    struct Case {
        std::string statement;
        std::string expected;  // S-expression of the statement's first named child
    };
    // Each statement is parsed inside the same Module/Sub wrapper, so only the statement varies
    // between cases.
    const std::vector<Case> cases = {
        {"n = xel.@Name", "(member_access object: (identifier) member: (identifier))"},
        {"n = xel.<Item>.Value",
         "(member_access object: (member_access object: (identifier) member: (identifier)) member: (identifier))"},
        {"n = doc...<Item>", "(member_access object: (identifier) member: (identifier))"},
        {"n = xel.@<ns:id>", "(member_access object: (identifier) member: (identifier))"},
        {"n = <a x=\"1\" y='2'><b><%= F(v) %></b><c/>text's &amp;</a>",
         "(literal (invocation target: (identifier) arguments: (argument_list (argument (identifier)))))"},
        {"n = <?xml version=\"1.0\"?>\n<doc/>", "(literal)"},
        {"n = items.Cast(Of Control)",
         "(invocation target: (member_access object: (identifier) member: (identifier)) "
         "(type_argument_list (type (identifier))))"},
        {"n = Matrix(Of Double).Build",
         "(member_access object: (generic_type (identifier) (type_argument_list (type (primitive_type)))) "
         "member: (identifier))"},
        {"n = F(Of Integer)(x)",
         "(invocation target: (identifier) (type_argument_list (type (primitive_type))) "
         "arguments: (argument_list (argument (identifier))))"},
        {"total# = count% * ratio!", "(binary_expression left: (identifier) right: (identifier))"},
        {"n = row!Price", "(element_access object: (identifier) index: (identifier))"},
        {"AddHandler x.Closed, Sub() If a Then b() Else c()",
         "(lambda_expression (if_statement condition: (identifier) "
         "then_branch: (call_statement (invocation target: (identifier) arguments: (argument_list))) "
         "else_branch: (else_clause (call_statement (invocation target: (identifier) arguments: (argument_list))))))"},
        {"ReDim a(i)(n)",
         "(redim_statement array: (identifier) (re_dim_clause upper_bound: (identifier)) "
         "(re_dim_clause upper_bound: (identifier)))"},
    };
    for (const auto& c : cases) {
        const std::string src = "Module M\nSub F()\n" + c.statement + "\nEnd Sub\nEnd Module\n";
        Parsed p(tree_sitter_vbnet(), src);
        ASSERT_TRUE(p.ok());
        // EXPECT rather than ASSERT lets the remaining cases still run and report after one fails.
        EXPECT_FALSE(ts_node_has_error(p.root())) << c.statement << "\n" << p.sexp();
        // The module's named child 0 is its name and child 1 the Sub. Inside the Sub, the name and
        // parameter list come first, so the statement is at index 2.
        const TSNode method = ts_node_named_child(ts_node_named_child(p.root(), 0), 1);
        const TSNode statement = ts_node_named_child(method, 2);  // after the name and the parameters
        // The value of an assignment, or the statement itself.
        TSNode node = tessaron::field(statement, "right");
        // Statements without a right field use named child 1. For the AddHandler case that is the
        // lambda, after the event member access at index 0.
        if (ts_node_is_null(node)) node = ts_node_named_child(statement, 1);
        // ReDim is compared as a whole because its clauses are siblings of the array field.
        if (tessaron::kind_of(statement) == "redim_statement") node = statement;
        // ts_node_string returns a malloc'd buffer that the caller owns, hence the free below.
        char* s = ts_node_string(node);
        EXPECT_EQ(std::string(s), c.expected) << c.statement;
        free(s);
    }
}

// Next j, i closes the inner loop with Next j and the outer with ", i"; a bare End
// is a statement of its own, never the start of End Sub.
TEST(VbnetGrammar, SharedNextAndBareEnd) {
    const std::string src =
        "Module M\n"
        "Sub F()\n"
        "For i = 0 To 9\n"
        "For j = 0 To 9\n"
        "Next j, i\n"
        "End\n"
        "End Sub\n"
        "End Module\n";
    Parsed p(tree_sitter_vbnet(), src);
    ASSERT_TRUE(p.ok());
    ASSERT_FALSE(ts_node_has_error(p.root())) << p.sexp();
    const TSNode method = ts_node_named_child(ts_node_named_child(p.root(), 0), 1);
    // Expects four named children: the name, the parameter list, the outer For and the bare End.
    // One shared Next closing both loops yields exactly this count, and End Sub stays the closer
    // of the Sub.
    EXPECT_EQ(ts_node_named_child_count(method), 4u) << p.sexp();
    const TSNode outer = ts_node_named_child(method, 2);
    EXPECT_EQ(tessaron::kind_of(outer), "for_statement");
    // The inner loop nests as a direct child of the outer for_statement.
    ASSERT_TRUE(tessaron::first_child_of_kind(outer, "for_statement"));
    // A bare End parses as the generic statement kind.
    EXPECT_EQ(tessaron::kind_of(ts_node_named_child(method, 3)), "statement");
}
