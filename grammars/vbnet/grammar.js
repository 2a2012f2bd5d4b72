/**
 * VB.NET grammar.
 *
 * Layout rules:
 * - Keywords are case-insensitive and hidden: `kw('Sub')` is an anonymous regex
 *   token, so keywords never show up as nodes. Keywords are extracted before
 *   `identifier` (the last rule), so a keyword wins over an identifier of the same
 *   length where both are valid; a longer identifier (Subtotal) still wins.
 * - Line ends are significant (`_newline`) but white space, including line ends,
 *   is also an extra: wherever a statement cannot end (after an operator, a comma,
 *   an opening parenthesis, a dot...) the lexer skips the line end, which gives
 *   the implicit line continuations for free. Explicit continuations (` _`) are
 *   extras too.
 * - Operators that must stay hidden (`&`, `:=`, `?`, `!`) are regex tokens.
 */

const PREC = {
  lambda: -1,
  named_item: 1,
  xor: 2,
  or: 3,
  and: 4,
  not: 5,
  compare: 6,
  shift: 7,
  concat: 8,
  add: 9,
  mod: 10,
  intdiv: 11,
  mul: 12,
  unary: 13,
  pow: 14,
  await: 15,
  lhs: 20,
};

// A case-insensitive keyword token. Identical patterns share one token.
function kw(word) {
  return new RegExp(word.toLowerCase(), 'i');
}

function commaSep1(rule) {
  return seq(rule, repeat(seq(',', rule)));
}

function commaSep(rule) {
  return optional(commaSep1(rule));
}

const MODIFIER_WORDS = [
  'Public', 'Private', 'Protected', 'Friend', 'Shared', 'Shadows', 'Overloads', 'Overrides',
  'Overridable', 'NotOverridable', 'MustInherit', 'NotInheritable', 'Partial', 'ReadOnly',
  'WriteOnly', 'WithEvents', 'Widening', 'Narrowing', 'Default', 'Async', 'Iterator',
];

const PRIMITIVE_TYPES = [
  'Boolean', 'Byte', 'Char', 'Date', 'Decimal', 'Double', 'Integer', 'Long', 'Object', 'SByte',
  'Short', 'Single', 'String', 'UInteger', 'ULong', 'UShort',
];

const CONVERSIONS = [
  'CBool', 'CByte', 'CChar', 'CDate', 'CDbl', 'CDec', 'CInt', 'CLng', 'CObj', 'CSByte', 'CShort',
  'CSng', 'CStr', 'CUInt', 'CULng', 'CUShort',
];

const QUERY_WORDS = [
  'Where', 'Select', 'Distinct', 'Let', 'Join', 'Group', 'By', 'Into', 'On', 'Equals', 'From',
  'Aggregate', 'Ascending', 'Descending', 'Order', 'Skip', 'Take', 'While',
];

// Characters that may continue a name: any character from U+00A1 on, except the
// byte-order mark (which may also stand between words). The control characters
// \x01-\x08 never occur in source; with them, and with few ranges, the generated
// lexer tests the class by the characters it excludes, which lets a byte that is
// not valid UTF-8 (a file in a legacy 8-bit encoding) stay inside the name
// instead of breaking the statement.
const NAME_PART = '\\x01-\\x08A-Za-z0-9_\\u00A1-\\uFEFE\\uFF00-\\u{10FFFF}';

// One line of text in an XML literal: anything up to a tag or the line end that
// does not start with white space, nor with End followed by white space or a tag.
// (A regular expression cannot look ahead, so text that is just E or En before a
// tag or a line end is not matched either.)
const XML_TEXT_REST = '[^<\\r\\n]*';
const XML_TEXT_LINE = new RegExp([
  '[^<\\s\\uFEFFeE]' + XML_TEXT_REST,
  '[eE][^<\\r\\nnN]' + XML_TEXT_REST,
  '[eE][nN][^<\\r\\ndD]' + XML_TEXT_REST,
  '[eE][nN][dD][^<\\s]' + XML_TEXT_REST,
].join('|'));

module.exports = grammar({
  name: 'vbnet',

  extras: $ => [
    /[\s\uFEFF\u00A0]/,
    $.comment,
    $.preprocessor_directive,
    $._line_continuation,
  ],

  conflicts: $ => [
    // An auto-property ends at its line end; an expanded one goes on with accessors.
    [$.property_declaration],
    // Query clauses may start on the next line.
    [$._query],
    // Foo(Of T) is a generic call target or the object of a member access.
    [$._primary, $._generic_name],
  ],

  rules: {
    source_file: $ => seq(
      repeat(choice(
        seq($._top_item, $._terminator),
        alias($._newline, $.blank_line),
      )),
      optional($._top_item),
    ),

    _top_item: $ => choice(
      $.option_statements,
      $.imports_statement,
      $._global_attributes,
      $.namespace_block,
      $._type_item,
    ),

    _terminator: $ => choice($._newline, ':'),

    // ---------------------------------------------------------------- file level

    option_statements: $ => seq(
      kw('Option'),
      choice(
        seq(choice(kw('Strict'), kw('Explicit'), kw('Infer')), optional(choice(kw('On'), kw('Off')))),
        seq(kw('Compare'), choice(kw('Binary'), kw('Text'))),
      ),
    ),

    imports_statement: $ => seq(
      kw('Imports'),
      commaSep1($._import_clause),
    ),

    _import_clause: $ => choice(
      field('namespace', $._import_name),
      seq($.identifier, '=', field('namespace', $._import_name)),
      /<xmlns[^>\r\n]*>/i,
    ),

    _import_name: $ => choice(
      $._namespace_path,
      alias($._import_generic, $.generic_type),
    ),

    _import_generic: $ => seq(choice($.identifier, $.namespace_name), $.type_argument_list),

    // Dotted names are built left-recursively through a hidden rule, so the node
    // stays flat and a following dot always extends the name (New A.B.C()).
    namespace_name: $ => prec.right(1, seq($._qualifier, '.', $.identifier)),

    _qualifier: $ => prec(2, choice($.identifier, seq($._qualifier, '.', $.identifier))),

    // The single-name form of namespace_name: a lone identifier is wrapped too, so
    // a namespace block or an import always holds a namespace_name.
    _namespace_path: $ => choice(
      $.namespace_name,
      alias($.identifier, $.namespace_name),
    ),

    _global_attributes: $ => alias($._global_attribute_block, $.attribute_block),

    _global_attribute_block: $ => seq(
      '<',
      commaSep1(alias($._global_attribute, $.attribute)),
      '>',
    ),

    _global_attribute: $ => seq(
      field('target', alias(choice(kw('Assembly'), kw('Module')), $.identifier)),
      ':',
      field('name', $._attribute_name),
      optional($.argument_list),
    ),

    namespace_block: $ => seq(
      kw('Namespace'),
      field('name', $._namespace_path),
      $._terminator,
      repeat(seq($._namespace_member, $._terminator)),
      kw('End'), kw('Namespace'),
    ),

    _namespace_member: $ => choice(
      $.namespace_block,
      $._type_item,
    ),

    // ---------------------------------------------------------------- types

    _type_item: $ => choice(
      $.type_declaration,
      $._type_block,
    ),

    // Attributes in front of a type.
    type_declaration: $ => seq(
      $._attributes,
      $._type_block,
    ),

    _type_block: $ => choice(
      $.class_block,
      $.module_block,
      $.structure_block,
      $.interface_block,
      $.enum_block,
      $.delegate_declaration,
    ),

    class_block: $ => seq(
      optional(field('modifiers', $.modifiers)),
      kw('Class'),
      field('name', $.identifier),
      optional($.type_parameters),
      $._terminator,
      repeat(seq(choice(
        field('inherits', $.inherits_clause),
        field('implements', $.implements_clause),
        $._member,
      ), $._terminator)),
      kw('End'), kw('Class'),
    ),

    module_block: $ => seq(
      optional(field('modifiers', $.modifiers)),
      kw('Module'),
      field('name', $.identifier),
      $._terminator,
      repeat(seq($._member, $._terminator)),
      kw('End'), kw('Module'),
    ),

    structure_block: $ => seq(
      optional(field('modifiers', $.modifiers)),
      kw('Structure'),
      field('name', $.identifier),
      optional($.type_parameters),
      $._terminator,
      repeat(seq(choice(
        field('implements', $.implements_clause),
        $._member,
      ), $._terminator)),
      kw('End'), kw('Structure'),
    ),

    interface_block: $ => seq(
      optional(field('modifiers', $.modifiers)),
      kw('Interface'),
      field('name', $.identifier),
      optional($.type_parameters),
      $._terminator,
      repeat(seq(choice(
        field('inherits', $.inherits_clause),
        $._interface_member,
      ), $._terminator)),
      kw('End'), kw('Interface'),
    ),

    enum_block: $ => seq(
      optional(field('modifiers', $.modifiers)),
      kw('Enum'),
      field('name', $.identifier),
      optional($.as_clause),
      $._terminator,
      repeat(seq($.enum_member, $._terminator)),
      kw('End'), kw('Enum'),
    ),

    enum_member: $ => seq(
      repeat($.attribute_block),
      field('name', $.identifier),
      optional(seq('=', field('value', $._expression))),
    ),

    delegate_declaration: $ => seq(
      optional(field('modifiers', $.modifiers)),
      kw('Delegate'),
      choice(kw('Sub'), kw('Function')),
      field('name', $.identifier),
      optional($.type_parameters),
      optional(field('parameters', $.parameter_list)),
      optional(field('return_type', $.as_clause)),
    ),

    inherits_clause: $ => seq(kw('Inherits'), commaSep1($.type)),

    implements_clause: $ => seq(kw('Implements'), commaSep1($.type)),

    type_parameters: $ => seq(
      $._open_of,
      commaSep1($.type_parameter),
      ')',
    ),

    // "(Of" as one token: it tells type parameters and type arguments apart from
    // argument lists and array bounds without lookahead.
    _open_of: $ => /\([ \t]*[oO][fF][ \t\r\n]/,

    type_parameter: $ => seq(
      optional(choice(kw('In'), kw('Out'))),
      field('name', $.identifier),
      optional(seq(
        kw('As'),
        choice(
          field('constraint', $.type_constraint),
          seq('{', commaSep1(field('constraint', $.type_constraint)), '}'),
        ),
      )),
    ),

    type_constraint: $ => choice(kw('Class'), kw('Structure'), kw('New'), $.type),

    // ---------------------------------------------------------------- attributes and modifiers

    _attributes: $ => repeat1($.attribute_block),

    attribute_block: $ => seq('<', commaSep1($.attribute), '>'),

    attribute: $ => seq(
      field('name', $._attribute_name),
      optional($.argument_list),
    ),

    _attribute_name: $ => choice($.identifier, $.namespace_name, alias($._import_generic, $.generic_type)),

    modifiers: $ => repeat1($.modifier),

    // Modifiers of a member without a body.
    _abstract_modifiers: $ => seq(
      repeat($.modifier),
      alias(kw('MustOverride'), $.modifier),
      repeat($.modifier),
    ),

    modifier: $ => token(choice(...MODIFIER_WORDS.map(kw))),

    // ---------------------------------------------------------------- members

    _member: $ => choice(
      $._type_item,
      $.method_declaration,
      $.constructor_declaration,
      $.property_declaration,
      $.event_declaration,
      $.field_declaration,
      $.const_declaration,
    ),

    _interface_member: $ => choice(
      $._type_item,
      alias($._method_signature, $.method_declaration),
      alias($._property_signature, $.property_declaration),
      $.event_declaration,
    ),

    const_declaration: $ => seq(
      optional(field('attributes', $._attributes)),
      optional(field('modifiers', $.modifiers)),
      kw('Const'),
      commaSep1(seq(
        field('name', $.identifier),
        optional($.as_clause),
        '=',
        field('value', $._expression),
      )),
    ),

    field_declaration: $ => seq(
      optional(field('attributes', $._attributes)),
      choice(
        seq(field('modifiers', $.modifiers), optional(kw('Dim'))),
        kw('Dim'),
      ),
      commaSep1($.variable_declarator),
    ),

    variable_declarator: $ => seq(
      $._declarator_name,
      optional($.as_clause),
      optional(seq('=', field('initializer', $._expression))),
    ),

    _declarator_name: $ => seq(
      field('name', $.identifier),
      optional(choice(/\?/, /!/)),
      repeat($.array_rank_specifier),
    ),

    array_rank_specifier: $ => seq(
      '(',
      optional($._bound),
      repeat(seq(',', optional($._bound))),
      ')',
    ),

    _bound: $ => choice($._expression, seq($._expression, kw('To'), $._expression)),

    as_clause: $ => seq(
      kw('As'),
      repeat($.attribute_block),
      choice(field('type', $.type), $.new_expression),
    ),

    // ---------------------------------------------------------------- types in use

    type: $ => choice(
      $.primitive_type,
      $.identifier,
      $.namespace_name,
      $.generic_type,
      alias($._generic_member_type, $.namespace_name),
      $.array_type,
      seq($.type, /\?/),
    ),

    // A type nested in a generic type, or a member of one: Outer(Of T).Inner.
    _generic_member_type: $ => prec.right(1, seq($._generic_qualifier, '.', $.identifier)),

    _generic_qualifier: $ => prec(2, choice($.generic_type, seq($._generic_qualifier, '.', $.identifier))),

    primitive_type: $ => token(choice(...PRIMITIVE_TYPES.map(kw))),

    generic_type: $ => prec(1, seq(
      choice($.identifier, $.namespace_name),
      $.type_argument_list,
    )),

    array_type: $ => prec.left(1, seq($.type, $.array_rank_specifier)),

    type_argument_list: $ => seq(
      $._open_of,
      commaSep1($.type),
      ')',
    ),

    // A type without array bounds, as it follows New.
    _creatable_type: $ => choice(
      $.primitive_type,
      $.identifier,
      $.namespace_name,
      $.generic_type,
    ),

    // ---------------------------------------------------------------- methods

    _method_kind: $ => choice(kw('Sub'), kw('Function')),


    _handles_clause: $ => seq(kw('Handles'), commaSep1($._namespace_path)),

    method_declaration: $ => choice(
      // With a body.
      seq(
        optional(field('attributes', $._attributes)),
        optional(field('modifiers', $.modifiers)),
        $._method_kind,
        field('name', $.identifier),
        methodTail($),
        $._terminator,
        optional($._block),
        kw('End'), $._method_kind,
      ),
      // MustOverride: no body.
      seq(
        optional(field('attributes', $._attributes)),
        field('modifiers', alias($._abstract_modifiers, $.modifiers)),
        $._method_kind,
        field('name', $.identifier),
        methodTail($),
      ),
      // An external method.
      seq(
        optional(field('attributes', $._attributes)),
        optional(field('modifiers', $.modifiers)),
        kw('Declare'),
        optional(choice(kw('Ansi'), kw('Unicode'), kw('Auto'))),
        $._method_kind,
        field('name', $.identifier),
        kw('Lib'), $.string_literal,
        optional(seq(kw('Alias'), $.string_literal)),
        optional(field('parameters', $.parameter_list)),
        optional(field('return_type', $.as_clause)),
      ),
      // An operator.
      seq(
        optional(field('attributes', $._attributes)),
        optional(field('modifiers', $.modifiers)),
        kw('Operator'),
        field('name', $._operator_name),
        field('parameters', $.parameter_list),
        optional(field('return_type', $.as_clause)),
        $._terminator,
        optional($._block),
        kw('End'), kw('Operator'),
      ),
    ),

    _operator_name: $ => choice(
      '+', '-', '*', '/', '\\', '^', '<<', '>>', '=', '<>', '<', '>', '<=', '>=',
      alias(choice(
        /&/, kw('Mod'), kw('And'), kw('Or'), kw('Xor'), kw('Not'), kw('Like'),
        kw('IsTrue'), kw('IsFalse'), kw('CType'),
      ), $.identifier),
    ),

    // A method of an interface: the header alone.
    _method_signature: $ => seq(
      optional(field('attributes', $._attributes)),
      optional(field('modifiers', $.modifiers)),
      $._method_kind,
      field('name', $.identifier),
      methodTail($),
    ),

    constructor_declaration: $ => seq(
      optional(field('attributes', $._attributes)),
      optional(field('modifiers', $.modifiers)),
      kw('Sub'),
      kw('New'),
      optional(field('parameters', $.parameter_list)),
      $._terminator,
      optional($._block),
      kw('End'), kw('Sub'),
    ),

    parameter_list: $ => seq('(', commaSep($.parameter), ')'),

    parameter: $ => seq(
      repeat($.attribute_block),
      repeat(choice(kw('ByVal'), kw('ByRef'), kw('Optional'), kw('ParamArray'))),
      $._declarator_name,
      optional($.as_clause),
      optional(seq('=', field('default_value', $._expression))),
    ),

    // ---------------------------------------------------------------- properties and events

    _property_header: $ => seq(
      optional(field('attributes', $._attributes)),
      optional(field('modifiers', choice($.modifiers, alias($._abstract_modifiers, $.modifiers)))),
      kw('Property'),
      field('name', $.identifier),
      optional(field('parameters', $.parameter_list)),
      optional($.as_clause),
      optional(seq('=', field('initializer', $._expression))),
      optional($.implements_clause),
    ),

    property_declaration: $ => seq(
      $._property_header,
      optional(seq(
        $._terminator,
        repeat1(seq(choice($.get_accessor, $.set_accessor), $._terminator)),
        kw('End'), kw('Property'),
      )),
    ),

    _property_signature: $ => seq(
      optional(field('attributes', $._attributes)),
      optional(field('modifiers', $.modifiers)),
      kw('Property'),
      field('name', $.identifier),
      optional(field('parameters', $.parameter_list)),
      optional($.as_clause),
    ),

    get_accessor: $ => seq(
      repeat($.attribute_block),
      optional(field('modifiers', $.modifiers)),
      kw('Get'),
      $._terminator,
      optional($._block),
      kw('End'), kw('Get'),
    ),

    set_accessor: $ => seq(
      repeat($.attribute_block),
      optional(field('modifiers', $.modifiers)),
      kw('Set'),
      optional(field('parameters', $.parameter_list)),
      $._terminator,
      optional($._block),
      kw('End'), kw('Set'),
    ),

    event_declaration: $ => choice(
      seq(
        optional(field('attributes', $._attributes)),
        optional(field('modifiers', $.modifiers)),
        kw('Event'),
        field('name', $.identifier),
        optional($.parameter_list),
        optional($.as_clause),
        optional($.implements_clause),
      ),
      seq(
        optional(field('attributes', $._attributes)),
        optional(field('modifiers', $.modifiers)),
        kw('Custom'),
        kw('Event'),
        field('name', $.identifier),
        $.as_clause,
        optional($.implements_clause),
        $._terminator,
        repeat1(seq(choice($.add_handler_block, $.remove_handler_block, $.raise_event_block), $._terminator)),
        kw('End'), kw('Event'),
      ),
    ),

    add_handler_block: $ => eventAccessor($, 'AddHandler'),
    remove_handler_block: $ => eventAccessor($, 'RemoveHandler'),
    raise_event_block: $ => eventAccessor($, 'RaiseEvent'),

    // ---------------------------------------------------------------- statements

    _block: $ => repeat1(choice(
      seq($._statement, $._terminator),
      $.empty_statement,
      $.label_statement,
      alias($._end_statement, $.statement),
    )),

    // A bare End, which stops the program. One token with its line end, so that it
    // is never taken for the start of End Sub, End If and the like.
    _end_statement: $ => /end[ \t]*('[^\r\n]*)?\r?\n/i,

    empty_statement: $ => ':',

    label_statement: $ => prec(1, seq(field('label', choice($.identifier, $.integer_literal)), ':')),

    _statement: $ => choice(
      $.dim_statement,
      $.const_declaration,
      $.assignment_statement,
      $.compound_assignment_statement,
      $.call_statement,
      $.if_statement,
      $.select_case_statement,
      $.while_statement,
      $.do_statement,
      $.for_statement,
      $.for_each_statement,
      $.try_statement,
      $.with_statement,
      $.using_statement,
      $.sync_lock_statement,
      $.return_statement,
      $.exit_statement,
      $.continue_statement,
      $.throw_statement,
      $.goto_statement,
      $.redim_statement,
      $.statement,
    ),

    // Statements without a kind of their own.
    statement: $ => prec.right(choice(
      seq(choice(kw('AddHandler'), kw('RemoveHandler')), $._expression, ',', $._expression),
      seq(kw('RaiseEvent'), $.identifier, optional($.argument_list)),
      seq(kw('Erase'), commaSep1($._expression)),
      seq(kw('Error'), $._expression),
      seq(kw('On'), kw('Error'), choice(seq(kw('GoTo'), choice($.identifier, $.integer_literal, seq('-', $.integer_literal))), seq(kw('Resume'), kw('Next')))),
      seq(kw('Resume'), optional(choice(kw('Next'), $.identifier, $.integer_literal))),
      kw('Stop'),
      seq(kw('Yield'), $._expression),
    )),

    dim_statement: $ => seq(
      choice(kw('Dim'), kw('Static'), seq(kw('Static'), kw('Dim'))),
      commaSep1($._local_declarator),
    ),

    _local_declarator: $ => seq(
      $._declarator_name,
      optional($.as_clause),
      optional(seq('=', field('initializer', $._expression))),
    ),

    left_hand_side: $ => prec(PREC.lhs, $._primary),

    assignment_statement: $ => seq(
      field('left', $.left_hand_side),
      '=',
      field('right', $._expression),
    ),

    compound_assignment_statement: $ => seq(
      field('left', $.left_hand_side),
      field('operator', choice('+=', '-=', '*=', '/=', '\\=', '^=', '&=', '<<=', '>>=')),
      field('right', $._expression),
    ),

    call_statement: $ => choice(
      seq(kw('Call'), $._expression),
      $._primary,
      alias($._await_expression, $.unary_expression),
    ),

    if_statement: $ => choice(
      // Block form.
      seq(
        kw('If'),
        field('condition', $._expression),
        optional(kw('Then')),
        $._newline,
        optional(field('then_branch', $._block)),
        repeat(field('else_branch', $.elseif_clause)),
        optional(field('else_branch', $.else_clause)),
        kw('End'), kw('If'),
      ),
      // Single-line form.
      prec.right(seq(
        kw('If'),
        field('condition', $._expression),
        kw('Then'),
        field('then_branch', $._line_statements),
        optional(field('else_branch', alias($._line_else, $.else_clause))),
      )),
    ),

    _line_statements: $ => prec.right(seq(
      $._statement,
      repeat(seq(':', $._statement)),
    )),

    _line_else: $ => prec.right(seq(kw('Else'), optional($._line_statements))),

    elseif_clause: $ => seq(
      /else[ \t]*if/i,
      field('condition', $._expression),
      optional(kw('Then')),
      $._terminator,
      optional($._block),
    ),

    else_clause: $ => seq(
      kw('Else'),
      $._terminator,
      optional($._block),
    ),

    select_case_statement: $ => seq(
      kw('Select'),
      optional(kw('Case')),
      field('selector', $._expression),
      $._terminator,
      repeat($.case_block),
      optional($.case_else_block),
      kw('End'), kw('Select'),
    ),

    case_block: $ => seq(
      kw('Case'),
      commaSep1($.case_clause),
      $._terminator,
      optional($._block),
    ),

    case_else_block: $ => seq(
      kw('Case'),
      kw('Else'),
      $._terminator,
      optional($._block),
    ),

    case_clause: $ => choice(
      $._expression,
      seq($._expression, kw('To'), $._expression),
      seq(optional(kw('Is')), $.relational_operator, $._expression),
    ),

    while_statement: $ => seq(
      kw('While'),
      field('condition', $._expression),
      $._terminator,
      optional($._block),
      kw('End'), kw('While'),
    ),

    do_statement: $ => seq(
      kw('Do'),
      optional(seq(choice(kw('While'), kw('Until')), $._expression)),
      $._terminator,
      optional($._block),
      kw('Loop'),
      optional(seq(choice(kw('While'), kw('Until')), $._expression)),
    ),

    for_statement: $ => seq(
      kw('For'),
      field('variable', $._loop_variable),
      optional($.as_clause),
      '=',
      field('start', $._expression),
      kw('To'),
      field('end', $._expression),
      optional(seq(kw('Step'), field('step', $._expression))),
      $._terminator,
      optional($._block),
      choice($._next, $._shared_next),
    ),

    for_each_statement: $ => seq(
      kw('For'),
      kw('Each'),
      field('variable', $._loop_variable),
      optional($.as_clause),
      kw('In'),
      field('collection', $._expression),
      $._terminator,
      optional($._block),
      choice($._next, $._shared_next),
    ),

    _loop_variable: $ => choice($.identifier, $.member_access),

    _next: $ => seq(kw('Next'), optional($._loop_variable)),

    // Next j, i closes two loops: the inner loop takes Next j, the outer ", i".
    _shared_next: $ => seq(choice($.for_statement, $.for_each_statement), ',', $._loop_variable),

    try_statement: $ => seq(
      kw('Try'),
      $._terminator,
      optional($._block),
      repeat($.catch_block),
      optional($.finally_block),
      kw('End'), kw('Try'),
    ),

    catch_block: $ => seq(
      kw('Catch'),
      optional(seq(
        field('exception', $.identifier),
        optional(seq(kw('As'), field('type', $.type))),
      )),
      optional(seq(kw('When'), field('filter', $._expression))),
      $._terminator,
      optional($._block),
    ),

    finally_block: $ => seq(
      kw('Finally'),
      $._terminator,
      optional($._block),
    ),

    with_statement: $ => seq(
      kw('With'),
      field('target', $._expression),
      $._terminator,
      optional($._block),
      kw('End'), kw('With'),
    ),

    using_statement: $ => seq(
      kw('Using'),
      commaSep1($._using_resource),
      $._terminator,
      optional($._block),
      kw('End'), kw('Using'),
    ),

    _using_resource: $ => choice(
      prec(1, seq(
        field('resource', $.identifier),
        choice(
          seq($.as_clause, optional(seq('=', field('value', $._expression)))),
          seq('=', field('value', $._expression)),
        ),
      )),
      field('value', $._expression),
    ),

    sync_lock_statement: $ => seq(
      kw('SyncLock'),
      field('lock', $._expression),
      $._terminator,
      optional($._block),
      kw('End'), kw('SyncLock'),
    ),

    return_statement: $ => prec.right(seq(kw('Return'), optional($._expression))),

    exit_statement: $ => seq(
      kw('Exit'),
      choice(
        kw('Sub'), kw('Function'), kw('Property'), kw('For'), kw('Do'), kw('While'),
        kw('Select'), kw('Try'), kw('Using'),
      ),
    ),

    continue_statement: $ => seq(kw('Continue'), choice(kw('For'), kw('Do'), kw('While'))),

    throw_statement: $ => prec.right(seq(kw('Throw'), optional($._expression))),

    goto_statement: $ => seq(kw('GoTo'), field('label', choice($.identifier, $.integer_literal))),

    redim_statement: $ => seq(
      kw('ReDim'),
      optional(kw('Preserve')),
      // ReDim a(i)(n) resizes an element of a jagged array.
      commaSep1(seq(field('array', $._redim_target), repeat1($.re_dim_clause))),
    ),

    _redim_target: $ => prec(1, choice($.identifier, $.member_access)),

    re_dim_clause: $ => seq(
      '(',
      commaSep1(choice(
        field('upper_bound', $._expression),
        seq($._expression, kw('To'), field('upper_bound', $._expression)),
      )),
      ')',
    ),

    // ---------------------------------------------------------------- expressions

    _expression: $ => choice(
      $._primary,
      $.unary_expression,
      $.binary_expression,
      $.lambda_expression,
      alias($._query, $.expression),
    ),

    // Operands that bind tighter than any operator: names, member accesses, calls.
    _primary: $ => choice(
      $.identifier,
      // Query keywords double as names: MyBase.CopyFrom(From).
      prec(1, alias(choice(kw('From'), kw('Aggregate')), $.identifier)),
      $.literal,
      $.member_access,
      $.invocation,
      $.element_access,
      $.parenthesized_expression,
      $.new_expression,
      $.array_literal,
      $.ternary_expression,
      alias($._special_expression, $.expression),
      // The type character ! (Single): ratio! * 2. x!key is a dictionary access.
      prec.left(seq($._primary, /!/)),
    ),

    literal: $ => choice(
      $.boolean_literal,
      $.integer_literal,
      $.floating_point_literal,
      $.character_literal,
      $.date_literal,
      $.string_literal,
      $.interpolated_string_literal,
      kw('Nothing'),
      $._xml_literal,
    ),

    parenthesized_expression: $ => seq('(', $._expression, ')'),

    array_literal: $ => seq('{', commaSep($._expression), '}'),

    member_access: $ => prec.left(seq(
      optional(field('object', choice($._primary, alias($._generic_name, $.generic_type)))),
      choice(
        seq(choice('.', /\?\./, /\.@/), field('member', $.identifier)),
        // XML axes: x.<child>, x...<descendant>, x.@<attribute>.
        seq(choice('.', /\.\.\./, /\.@/), '<', field('member', alias($._xml_name, $.identifier)), '>'),
      ),
    )),

    invocation: $ => choice(
      prec.left(seq(
        field('target', $._primary),
        optional($.type_argument_list),
        field('arguments', $.argument_list),
      )),
      // A generic method called without an argument list: items.Cast(Of Control).
      // F(Of T)(x) passes x to F, and List(Of T).Empty names a member of a type.
      prec.left(-1, prec.dynamic(-1, seq(field('target', $._primary), $.type_argument_list))),
    ),

    // A generic type used as the object of a member access: List(Of T).Empty.
    _generic_name: $ => seq($.identifier, $.type_argument_list),

    // x!key, and indexing the result of a call: f(a)(b).
    element_access: $ => choice(
      prec.left(1, seq(field('object', $._primary), /!/, field('index', $.identifier))),
      prec.left(1, seq(field('object', $.invocation), field('index', $.argument_list))),
    ),

    argument_list: $ => seq(
      '(',
      optional($.argument),
      repeat(seq(',', optional($.argument))),
      ')',
    ),

    argument: $ => seq(
      optional(seq(field('name', $.identifier), /:=/)),
      $._expression,
    ),

    new_expression: $ => prec.right(seq(
      kw('New'),
      optional(seq(
        field('type', alias($._creatable_type, $.type)),
        optional($.argument_list),
      )),
      optional(choice(
        $.with_initializer,
        $.object_initializers,
        $.array_literal,
      )),
    )),

    with_initializer: $ => seq(
      kw('With'),
      '{',
      commaSep1($.member_initializer),
      '}',
    ),

    member_initializer: $ => choice(
      prec(1, seq(
        optional(kw('Key')),
        '.',
        field('member', $.identifier),
        '=',
        field('value', $._expression),
      )),
      field('value', $._expression),
    ),

    object_initializers: $ => seq(
      kw('From'),
      '{',
      commaSep($.object_initializer),
      '}',
    ),

    object_initializer: $ => $._expression,

    ternary_expression: $ => seq(
      kw('If'),
      '(',
      choice(
        seq(
          field('condition', $._expression), ',',
          field('true_branch', $._expression), ',',
          field('false_branch', $._expression),
        ),
        seq(field('true_branch', $._expression), ',', field('false_branch', $._expression)),
      ),
      ')',
    ),

    // Casts, type tests and other keyword forms.
    _special_expression: $ => choice(
      seq($._cast_keyword, '(', $._expression, ',', $.type, ')'),
      seq($._conversion_keyword, '(', $._expression, ')'),
      seq(kw('GetType'), '(', $.type, ')'),
      seq(kw('NameOf'), '(', $._expression, ')'),
      seq(kw('GetXmlNamespace'), '(', optional($.identifier), ')'),
      prec(PREC.compare, seq(kw('TypeOf'), $._primary, choice(kw('Is'), kw('IsNot')), $.type)),
    ),

    // One token for each family of keywords keeps the expression states small.
    _cast_keyword: $ => token(choice(kw('CType'), kw('DirectCast'), kw('TryCast'))),

    _conversion_keyword: $ => token(choice(...CONVERSIONS.map(kw))),

    _await_expression: $ => prec(PREC.await, seq(field('operator', kw('Await')), field('operand', $._expression))),

    unary_expression: $ => choice(
      prec(PREC.unary, seq(field('operator', choice('-', '+')), field('operand', $._expression))),
      prec(PREC.not, seq(field('operator', kw('Not')), field('operand', $._expression))),
      prec(PREC.unary, seq(field('operator', kw('AddressOf')), field('operand', $._expression))),
      prec(PREC.await, seq(field('operator', kw('Await')), field('operand', $._expression))),
    ),

    binary_expression: $ => {
      const table = [
        [PREC.pow, '^'],
        [PREC.mul, choice('*', '/')],
        [PREC.intdiv, '\\'],
        [PREC.mod, kw('Mod')],
        [PREC.add, choice('+', '-')],
        [PREC.concat, /&/],
        [PREC.shift, choice('<<', '>>')],
        [PREC.compare, choice($.relational_operator, kw('Is'), kw('IsNot'), kw('Like'))],
        [PREC.and, choice(kw('And'), kw('AndAlso'))],
        [PREC.or, choice(kw('Or'), kw('OrElse'))],
        [PREC.xor, kw('Xor')],
      ];
      return choice(...table.map(([p, op]) => prec.left(p, seq(
        field('left', $._expression),
        field('operator', op),
        field('right', $._expression),
      ))));
    },

    relational_operator: $ => token(choice('=', '<>', '<', '>', '<=', '>=')),

    lambda_expression: $ => choice(
      // Single line.
      prec.right(PREC.lambda, seq(
        repeat(choice(kw('Async'), kw('Iterator'))),
        kw('Function'),
        $._lambda_parameters,
        optional($.as_clause),
        $._expression,
      )),
      prec.right(PREC.lambda, seq(
        repeat(choice(kw('Async'), kw('Iterator'))),
        kw('Sub'),
        $._lambda_parameters,
        $._lambda_statement,
      )),
      // Multi-line.
      seq(
        repeat(choice(kw('Async'), kw('Iterator'))),
        kw('Function'),
        $._lambda_parameters,
        optional($.as_clause),
        $._newline,
        optional($._block),
        kw('End'), kw('Function'),
      ),
      seq(
        repeat(choice(kw('Async'), kw('Iterator'))),
        kw('Sub'),
        $._lambda_parameters,
        $._newline,
        optional($._block),
        kw('End'), kw('Sub'),
      ),
    ),

    _lambda_parameters: $ => seq('(', commaSep($.lambda_parameter), ')'),

    // The body of a one-line Sub lambda.
    _lambda_statement: $ => choice(
      $.call_statement,
      $.assignment_statement,
      $.compound_assignment_statement,
      $.throw_statement,
      $.exit_statement,
      $.return_statement,
      $.statement,
      alias($._lambda_if, $.if_statement),
    ),

    // A single-line If in a one-line Sub lambda: its branches hold the same
    // statements as the lambda (no Dim, whose commas would be ambiguous in an
    // argument list).
    _lambda_if: $ => prec.right(seq(
      kw('If'),
      field('condition', $._expression),
      kw('Then'),
      field('then_branch', $._lambda_statements),
      optional(field('else_branch', alias($._lambda_else, $.else_clause))),
    )),

    _lambda_statements: $ => prec.right(seq(
      $._lambda_statement,
      repeat(seq(':', $._lambda_statement)),
    )),

    _lambda_else: $ => prec.right(seq(kw('Else'), optional($._lambda_statements))),

    lambda_parameter: $ => seq(
      repeat(choice(kw('ByVal'), kw('ByRef'), kw('Optional'), kw('ParamArray'))),
      field('name', $.identifier),
      optional(/\?/),
      optional($.array_rank_specifier),
      optional($.as_clause),
    ),

    // LINQ queries, kept flat: clause keywords separate lists of items, which keeps
    // the parse tables small. Clauses may start on a new line.
    _query: $ => seq(
      choice(kw('From'), kw('Aggregate')),
      $._query_items,
      repeat(choice(
        $._query_clause,
        seq($._newline, $._query_clause),
      )),
      // Before a closing parenthesis on the next line.
      optional($._newline),
    ),

    _query_clause: $ => prec.right(choice(
      seq($._query_operator, optional($._query_items)),
      // Order By a Descending, b
      seq(',', $._query_items),
    )),

    // Clause keywords as one token; Order By and Skip While are two in a row.
    _query_operator: $ => token(choice(...QUERY_WORDS.map(kw))),

    _query_items: $ => prec.right(commaSep1($._query_item)),

    _query_item: $ => choice(
      $._expression,
      prec(PREC.named_item, seq($.identifier, '=', $._expression)),
      seq($.identifier, optional($.as_clause), kw('In'), $._expression),
    ),

    // ---------------------------------------------------------------- literals

    // String contents are immediate tokens with a precedence above comments, so a
    // quote character inside a string never starts a comment. A doubled quote is
    // a token of its own: a content token that could run through quotes would let
    // a comment outrun it.
    string_literal: $ => seq(
      '"',
      repeat(choice($._string_content, $._escaped_quote)),
      '"',
    ),

    _string_content: $ => token.immediate(prec(1, /[^"]+/)),

    _escaped_quote: $ => token.immediate(prec(1, /""/)),

    interpolated_string_literal: $ => seq(
      '$"',
      repeat(choice(
        $._interpolated_content,
        $._escaped_quote,
        $._escaped_brace,
        $.interpolation,
      )),
      '"',
    ),

    _interpolated_content: $ => token.immediate(prec(1, /[^"{}]+/)),

    _escaped_brace: $ => token.immediate(prec(1, /\{\{|\}\}/)),

    interpolation: $ => seq(
      '{',
      $._expression,
      optional(seq(',', $._expression)),
      optional(seq(':', $._format_specifier)),
      '}',
    ),

    _format_specifier: $ => token.immediate(prec(1, /[^}\r\n]+/)),

    boolean_literal: $ => token(choice(kw('True'), kw('False'))),

    integer_literal: $ => token(choice(
      /[0-9][0-9_]*(S|US|I|UI|L|UL|%|&)?/i,
      /&H[0-9A-F_]+(S|US|I|UI|L|UL|%|&)?/i,
      /&O[0-7_]+(S|US|I|UI|L|UL|%|&)?/i,
      /&B[01_]+(S|US|I|UI|L|UL|%|&)?/i,
    )),

    floating_point_literal: $ => token(choice(
      /[0-9][0-9_]*\.[0-9][0-9_]*([eE][+-]?[0-9]+)?[FRD@!#]?/i,
      /\.[0-9][0-9_]*([eE][+-]?[0-9]+)?[FRD@!#]?/i,
      /[0-9][0-9_]*[eE][+-]?[0-9]+[FRD@!#]?/i,
      /[0-9][0-9_]*[FRD@!#]/i,
    )),

    character_literal: $ => token(/"([^"]|"")"c/i),

    date_literal: $ => token(/#[ \t]*[0-9][^#\r\n]*#/),

    // ---------------------------------------------------------------- XML literals

    // An XML literal (an element, a document with <?xml ...?> first, or a lone
    // comment) is a `literal` whose tokens are hidden; only the expressions
    // embedded with <%= %> show up as nodes. Text and attribute values are tokens
    // with a precedence above comments, so an apostrophe in them starts no comment.
    _xml_literal: $ => choice(
      $._xml_element,
      seq($._xml_processing_instruction, repeat($._xml_misc), $._xml_element),
      $._xml_comment,
    ),

    _xml_misc: $ => choice($._xml_processing_instruction, $._xml_comment),

    _xml_element: $ => seq(
      $._xml_start_tag,
      repeat($._xml_attribute),
      choice(
        /\/>/,
        seq(/>/, repeat($._xml_content), $._xml_end_tag),
      ),
    ),

    _xml_start_tag: $ => /<[\p{L}_][\p{L}\p{Nd}_.\-]*(:[\p{L}_][\p{L}\p{Nd}_.\-]*)?/,

    _xml_end_tag: $ => /<\/[^>\r\n]*>/,

    _xml_name: $ => /[\p{L}_][\p{L}\p{Nd}_.\-]*(:[\p{L}_][\p{L}\p{Nd}_.\-]*)?/,

    _xml_attribute: $ => choice(
      seq($._xml_name, /=/, choice($._xml_attribute_value, $._xml_embedded)),
      $._xml_embedded,
    ),

    _xml_attribute_value: $ => token(prec(2, choice(/"[^"]*"/, /'[^']*'/))),

    _xml_content: $ => choice(
      $._xml_text,
      $._xml_element,
      $._xml_embedded,
      $._xml_misc,
      $._xml_cdata,
    ),

    // Text runs up to the next tag, over line ends, but stops before a line that
    // starts with End and a space (End Sub, End If): such a line is never text, so
    // an element that is not closed fails there and the method around it
    // recovers, instead of the literal running on to the end of the file.
    _xml_text: $ => token(prec(2, seq(
      XML_TEXT_LINE,
      repeat(seq(/(\r?\n[ \t]*)+/, XML_TEXT_LINE)),
    ))),

    _xml_embedded: $ => seq(/<%=/, $._expression, /%>/),

    _xml_comment: $ => token(prec(2, /<!--([^-]|-[^-])*-->/)),

    _xml_cdata: $ => token(prec(2, /<!\[CDATA\[([^\]]|\][^\]]|\]\][^>])*\]\]>/)),

    _xml_processing_instruction: $ => token(prec(2, /<\?([^?]|\?[^>])*\?>/)),

    // ---------------------------------------------------------------- lexical

    comment: $ => token(choice(
      /['\u2018\u2019][^\r\n]*/,
      /rem([ \t][^\r\n]*)?/i,
    )),

    preprocessor_directive: $ => token(seq(
      '#',
      /[ \t]*/,
      /(if|else|elseif|end|region|const|externalsource|disable|enable)/i,
      /[^\r\n]*/,
    )),

    _line_continuation: $ => token(seq('_', /[ \t]*/, optional(/'[^\r\n]*/), /\r?\n/)),

    _newline: $ => /\r?\n/,

    identifier: $ => token(choice(
      new RegExp('[\\p{L}_][' + NAME_PART + ']*[%$&#@]?', 'u'),
      /\[[^\]\r\n]+\]/,
    )),
  },
});

// Helpers that need `$` are attached as rules through this function.
function eventAccessor($, keyword) {
  return seq(
    repeat($.attribute_block),
    optional(field('modifiers', $.modifiers)),
    kw(keyword),
    optional($.parameter_list),
    $._terminator,
    optional($._block),
    kw('End'), kw(keyword),
  );
}

// The part of a method header after its name.
function methodTail($) {
  return seq(
    optional($.type_parameters),
    optional(field('parameters', $.parameter_list)),
    optional(field('return_type', $.as_clause)),
    optional(choice($._handles_clause, $.implements_clause)),
  );
}
