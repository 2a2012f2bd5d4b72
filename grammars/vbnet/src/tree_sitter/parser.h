/*
 * Declares the data layout and macros that a generated tree-sitter parser uses to describe a
 * grammar to the tree-sitter runtime. A grammar fills in one TSLanguage with its parse tables,
 * symbol metadata, field maps and lexer functions, and the runtime reads those tables to drive
 * parsing. The lexer macros build a state machine inside `lex_fn`: START_LEXER sets up the loop,
 * ADVANCE, ADVANCE_MAP and SKIP jump to the next state through the lexer's `advance` callback, and
 * ACCEPT_TOKEN records a match. The parse-table macros build TSParseAction initializers for the
 * shift, reduce, recover and accept actions stored in `parse_actions`.
 */
#ifndef TREE_SITTER_PARSER_H_
#define TREE_SITTER_PARSER_H_

#ifdef __cplusplus
extern "C" {
#endif

#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>

// The error symbol is the largest TSSymbol value, so it can never clash with a grammar's own
// symbol numbers.
#define ts_builtin_sym_error ((TSSymbol)-1)
// Symbol 0 is kept for end of input.
#define ts_builtin_sym_end 0
// Size of the buffer that an external scanner's `serialize` writes into.
#define TREE_SITTER_SERIALIZATION_BUFFER_SIZE 1024

#ifndef TREE_SITTER_API_H_
// These typedefs appear only when the public API header has not already declared them.
typedef uint16_t TSStateId;
typedef uint16_t TSSymbol;
typedef uint16_t TSFieldId;
typedef struct TSLanguage TSLanguage;
#endif

// One field assignment: which child of a production carries `field_id`. `inherited` marks a field
// taken from a child rather than set directly.
typedef struct {
  TSFieldId field_id;
  uint8_t child_index;
  bool inherited;
} TSFieldMapEntry;

// A run of `length` TSFieldMapEntry items starting at `index` in `field_map_entries`.
typedef struct {
  uint16_t index;
  uint16_t length;
} TSFieldMapSlice;

// Per-symbol flags that decide whether and how a node appears in the tree.
typedef struct {
  bool visible;
  bool named;
  bool supertype;
} TSSymbolMetadata;

typedef struct TSLexer TSLexer;

// The callback interface a lex function uses to read input; `lookahead` holds the current
// character and `result_symbol` receives the accepted token.
struct TSLexer {
  int32_t lookahead;
  TSSymbol result_symbol;
  // The bool argument is the skip flag: when true, the consumed character is not counted as part
  // of the token.
  void (*advance)(TSLexer *, bool);
  // Sets the token's end at the current position, so later advances can look further ahead without
  // extending the token.
  void (*mark_end)(TSLexer *);
  uint32_t (*get_column)(TSLexer *);
  bool (*is_at_included_range_start)(const TSLexer *);
  bool (*eof)(const TSLexer *);
  void (*log)(const TSLexer *, const char *, ...);
};

typedef enum {
  TSParseActionTypeShift,
  TSParseActionTypeReduce,
  TSParseActionTypeAccept,
  TSParseActionTypeRecover,
} TSParseActionType;

// The `type` byte comes first in every variant, so reading `type` tells which of `shift` or
// `reduce` is valid.
typedef union {
  struct {
    uint8_t type;
    TSStateId state;
    // An extra shift consumes a token such as a comment without changing the parse state.
    bool extra;
    bool repetition;
  } shift;
  struct {
    uint8_t type;
    // Number of stack entries popped to build the `symbol` node.
    uint8_t child_count;
    TSSymbol symbol;
    int16_t dynamic_precedence;
    uint16_t production_id;
  } reduce;
  uint8_t type;
} TSParseAction;

typedef struct {
  // Chooses the start state of the internal lexer and the external scanner for a parse state.
  uint16_t lex_state;
  uint16_t external_lex_state;
} TSLexMode;

// Entries in `parse_actions` are grouped: an `entry` header gives the `count` of actions that
// follow it and whether they are reusable.
typedef union {
  TSParseAction action;
  struct {
    uint8_t count;
    bool reusable;
  } entry;
} TSParseActionEntry;

// An inclusive range of code points; `set_contains` expects an array of these sorted in ascending
// order.
typedef struct {
  int32_t start;
  int32_t end;
} TSCharacterRange;

struct TSLanguage {
  uint32_t version;
  uint32_t symbol_count;
  uint32_t alias_count;
  uint32_t token_count;
  uint32_t external_token_count;
  uint32_t state_count;
  // States below `large_state_count` are looked up directly in `parse_table`, and the rest through
  // `small_parse_table_map` into `small_parse_table`.
  uint32_t large_state_count;
  uint32_t production_id_count;
  uint32_t field_count;
  uint16_t max_alias_sequence_length;
  const uint16_t *parse_table;
  const uint16_t *small_parse_table;
  const uint32_t *small_parse_table_map;
  const TSParseActionEntry *parse_actions;
  const char * const *symbol_names;
  const char * const *field_names;
  const TSFieldMapSlice *field_map_slices;
  const TSFieldMapEntry *field_map_entries;
  const TSSymbolMetadata *symbol_metadata;
  const TSSymbol *public_symbol_map;
  const uint16_t *alias_map;
  // Alias symbols for each production, `max_alias_sequence_length` entries per production.
  const TSSymbol *alias_sequences;
  const TSLexMode *lex_modes;
  bool (*lex_fn)(TSLexer *, TSStateId);
  // A second lexer used for words that the main lexer returns as `keyword_capture_token`.
  bool (*keyword_lex_fn)(TSLexer *, TSStateId);
  TSSymbol keyword_capture_token;
  struct {
    // Everything in `external_scanner` belongs to a hand-written scanner. `states` marks which
    // tokens it may return in each external lex state.
    const bool *states;
    const TSSymbol *symbol_map;
    void *(*create)(void);
    void (*destroy)(void *);
    // `symbol_whitelist` tells the scanner which external tokens are valid at this point.
    bool (*scan)(void *, TSLexer *, const bool *symbol_whitelist);
    unsigned (*serialize)(void *, char *);
    void (*deserialize)(void *, const char *, unsigned);
  } external_scanner;
  const TSStateId *primary_state_ids;
};

// Binary search over sorted ranges that keeps `index` at the last range whose start could still
// hold `lookahead`. With ranges 0-9, 20-29, 40-49 and lookahead 45: size 3, mid 1 (20-29), 45 is
// past 29 so index becomes 1, size 2; mid 2 (40-49) contains 45, so the result is true.
static inline bool set_contains(TSCharacterRange *ranges, uint32_t len, int32_t lookahead) {
  uint32_t index = 0;
  uint32_t size = len - index;
  while (size > 1) {
    uint32_t half_size = size / 2;
    uint32_t mid_index = index + half_size;
    TSCharacterRange *range = &ranges[mid_index];
    if (lookahead >= range->start && lookahead <= range->end) {
      return true;
    } else if (lookahead > range->end) {
      // When the lookahead is below this range, `index` stays put and only the window shrinks.
      index = mid_index;
    }
    // The window loses its lower half only, so the range at `mid_index` stays in view when `index`
    // moves onto it.
    size -= half_size;
  }
  // Once one candidate is left, a final check decides the result.
  TSCharacterRange *range = &ranges[index];
  return (lookahead >= range->start && lookahead <= range->end);
}

/*
 *  Lexer Macros
 */

#ifdef _MSC_VER
#define UNUSED __pragma(warning(suppress : 4101))
#else
// Marks `eof` as possibly unused, since some lex functions never read it.
#define UNUSED __attribute__((unused))
#endif

// The first `goto start` skips the advance, so the first state reads the current character. Every
// later ADVANCE or SKIP jumps to `next_state`, which consumes one character, passes the skip flag,
// and then reloads `lookahead`.
#define START_LEXER()           \
  bool result = false;          \
  bool skip = false;            \
  UNUSED                        \
  bool eof = false;             \
  int32_t lookahead;            \
  goto start;                   \
  next_state:                   \
  lexer->advance(lexer, skip);  \
  start:                        \
  skip = false;                 \
  lookahead = lexer->lookahead;

// Requires a local `state` variable in the enclosing lex function; the jump re-enters that
// function's state switch.
#define ADVANCE(state_value) \
  {                          \
    state = state_value;     \
    goto next_state;         \
  }

// Pairs of (character, next state), scanned in order; when nothing matches, control falls through
// to the code after the macro.
#define ADVANCE_MAP(...)                                              \
  {                                                                   \
    static const uint16_t map[] = { __VA_ARGS__ };                    \
    for (uint32_t i = 0; i < sizeof(map) / sizeof(map[0]); i += 2) {  \
      if (map[i] == lookahead) {                                      \
        state = map[i + 1];                                           \
        goto next_state;                                              \
      }                                                               \
    }                                                                 \
  }

// Like ADVANCE, but the consumed character, such as whitespace, is left out of the token.
#define SKIP(state_value) \
  {                       \
    skip = true;          \
    state = state_value;  \
    goto next_state;      \
  }

// Records a match without returning, so lexing can continue and accept a longer token later.
#define ACCEPT_TOKEN(symbol_value)     \
  result = true;                       \
  lexer->result_symbol = symbol_value; \
  lexer->mark_end(lexer);

// Returns whether any token was accepted on the way to this state.
#define END_STATE() return result;

/*
 *  Parse Table Macros
 */

#define SMALL_STATE(id) ((id) - LARGE_STATE_COUNT)

// STATE and ACTIONS return their argument unchanged, so table entries can name what each number
// is.
#define STATE(id) id

#define ACTIONS(id) id

// Double braces: the outer pair for TSParseActionEntry, the inner pair for its `action` member.
#define SHIFT(state_value)            \
  {{                                  \
    .shift = {                        \
      .type = TSParseActionTypeShift, \
      .state = (state_value)          \
    }                                 \
  }}

// Marks a shift that continues a repetition.
#define SHIFT_REPEAT(state_value)     \
  {{                                  \
    .shift = {                        \
      .type = TSParseActionTypeShift, \
      .state = (state_value),         \
      .repetition = true              \
    }                                 \
  }}

// No target state: an extra token leaves the parse state as it is.
#define SHIFT_EXTRA()                 \
  {{                                  \
    .shift = {                        \
      .type = TSParseActionTypeShift, \
      .extra = true                   \
    }                                 \
  }}

// `prod_id` selects this production's field map slice and alias sequence.
#define REDUCE(symbol_name, children, precedence, prod_id) \
  {{                                                       \
    .reduce = {                                            \
      .type = TSParseActionTypeReduce,                     \
      .symbol = symbol_name,                               \
      .child_count = children,                             \
      .dynamic_precedence = precedence,                    \
      .production_id = prod_id                             \
    },                                                     \
  }}

// RECOVER and ACCEPT_INPUT set only the shared `type` byte.
#define RECOVER()                    \
  {{                                 \
    .type = TSParseActionTypeRecover \
  }}

#define ACCEPT_INPUT()              \
  {{                                \
    .type = TSParseActionTypeAccept \
  }}

#ifdef __cplusplus
}
#endif

#endif  // TREE_SITTER_PARSER_H_
