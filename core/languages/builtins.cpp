/*
 * Holds, per language, a fixed set of call names treated as built-in. Each set is made on first
 * request and returned by reference afterwards. Each accessor fills a function-local const static
 * through make_set; the C++ set instead copies the C set and adds its own names. Because the sets
 * are const and never changed once built, the returned references can be read from any thread.
 */
#include "languages/builtins.h"

namespace tessaron {

namespace {

// Turns a list of string literals into a set, reserving room for every name before inserting any.
BuiltinSet make_set(std::initializer_list<const char*> names) {
    BuiltinSet set;
    set.reserve(names.size());
    for (const char* n : names) set.emplace(n);
    return set;
}

}  // namespace

// Holds qualified forms such as System.out.println alongside bare method names such as println,
// toString and hashCode, each as its own entry.
const BuiltinSet& java_builtin_calls() {
    // Built once, thread-safely, on first use; read-only afterwards.
    static const BuiltinSet set = make_set({
        "System.out.println", "System.out.print", "System.err.println", "System.out.printf", "System.exit",
        "System.currentTimeMillis", "System.nanoTime", "System.arraycopy", "System.getenv",
        "System.getProperty", "String.valueOf", "String.format", "String.join", "Integer.parseInt",
        "Integer.valueOf", "Integer.toString", "Long.parseLong", "Double.parseDouble",
        "Boolean.parseBoolean", "Math.max", "Math.min", "Math.abs", "Math.sqrt", "Math.round",
        "Arrays.asList", "Arrays.sort", "Arrays.copyOf", "Collections.sort", "Collections.unmodifiableList",
        "Collections.emptyList", "Collections.singletonList", "Objects.requireNonNull", "Objects.equals",
        "Objects.hash", "Optional.of", "Optional.ofNullable", "Optional.empty", "Thread.sleep",
        "Thread.currentThread", "Logger.getLogger", "toString", "equals", "hashCode", "getClass", "println",
        "printf"});
    // Every caller gets a reference to this same set, which lives until the program ends.
    return set;
}

// Lists both the String.* and the string.* spellings, each as a separate entry. Besides static
// helpers it holds bare LINQ method names (Select, Where, ToList and so on) and operators written
// like calls (nameof, typeof, sizeof, default).
const BuiltinSet& csharp_builtin_calls() {
    // Built once, thread-safely, on first use; read-only afterwards.
    static const BuiltinSet set = make_set({
        "Task", "ValueTask", "Console.WriteLine", "Console.ReadLine", "Console.Write", "Console.ReadKey",
        "Console.Clear", "String.Format", "String.IsNullOrEmpty", "String.IsNullOrWhiteSpace", "String.Join",
        "String.Concat", "String.Compare", "string.Format", "string.IsNullOrEmpty",
        "string.IsNullOrWhiteSpace", "string.Join", "string.Concat", "string.Compare", "Convert.ToInt32",
        "Convert.ToString", "Convert.ToDecimal", "Convert.ToDouble", "Convert.ToBoolean",
        "Convert.ToDateTime", "Math.Abs", "Math.Max", "Math.Min", "Math.Round", "Math.Floor", "Math.Ceiling",
        "Math.Pow", "Math.Sqrt", "ToString", "Equals", "GetHashCode", "GetType", "ReferenceEquals",
        "MemberwiseClone", "Finalize", "Debug.WriteLine", "Debug.Write", "Debug.Assert", "Debug.Print",
        "Trace.WriteLine", "Trace.TraceInformation", "GC.Collect", "GC.SuppressFinalize", "Task.Run",
        "Task.WhenAll", "Task.WhenAny", "Task.Delay", "Task.FromResult", "Task.CompletedTask",
        "ValueTask.FromResult", "ValueTask.CompletedTask", "int.Parse", "int.TryParse", "Guid.NewGuid",
        "Guid.Parse", "Guid.TryParse", "nameof", "typeof", "sizeof", "default",
        "ArgumentNullException.ThrowIfNull", "Select", "Where", "FirstOrDefault", "First", "Last",
        "LastOrDefault", "SingleOrDefault", "Single", "Any", "All", "Count", "Sum", "Average", "Min", "Max",
        "OrderBy", "OrderByDescending", "GroupBy", "ToList", "ToArray", "ToDictionary", "AsEnumerable",
        "AsQueryable", "Skip", "Take", "Distinct", "Union", "Intersect", "Except", "Aggregate", "Zip",
        "SelectMany", "Contains", "Dispose", "Close"});
    return set;
}

// Holds Python's built-in functions, common exception classes (which are called to construct them)
// and a few module functions written with their module prefix, such as os.path.join and
// json.loads.
const BuiltinSet& python_builtin_calls() {
    // Built once, thread-safely, on first use; read-only afterwards.
    static const BuiltinSet set = make_set({
        "print", "len", "range", "enumerate", "zip", "map", "filter", "sorted", "reversed", "list", "dict",
        "set", "tuple", "str", "int", "float", "bool", "bytes", "type", "isinstance", "issubclass",
        "getattr", "setattr", "hasattr", "delattr", "callable", "super", "property", "staticmethod",
        "classmethod", "open", "input", "format", "repr", "hash", "id", "abs", "min", "max", "sum", "round",
        "pow", "divmod", "all", "any", "iter", "next", "ord", "chr", "hex", "oct", "bin", "vars", "dir",
        "globals", "locals", "ValueError", "TypeError", "KeyError", "IndexError", "RuntimeError",
        "AttributeError", "Exception", "logging.getLogger", "logging.info", "logging.debug",
        "logging.warning", "logging.error", "logging.critical", "os.path.join", "os.path.exists",
        "os.path.dirname", "json.loads", "json.dumps"});
    return set;
}

// Holds global functions, static helpers written with their object (JSON.parse, Object.keys,
// Promise.all) and the CommonJS names require and module.exports.
const BuiltinSet& typescript_builtin_calls() {
    // Built once, thread-safely, on first use; read-only afterwards.
    static const BuiltinSet set = make_set({
        "console.log", "console.error", "console.warn", "console.info", "console.debug", "console.trace",
        "console.dir", "JSON.parse", "JSON.stringify", "parseInt", "parseFloat", "isNaN", "isFinite",
        "encodeURIComponent", "decodeURIComponent", "setTimeout", "setInterval", "clearTimeout",
        "clearInterval", "Promise.resolve", "Promise.reject", "Promise.all", "Promise.race", "Array.isArray",
        "Array.from", "Array.of", "Object.keys", "Object.values", "Object.entries", "Object.assign",
        "Object.freeze", "Object.create", "Math.max", "Math.min", "Math.abs", "Math.floor", "Math.ceil",
        "Math.round", "String.fromCharCode", "Number.isInteger", "Number.isFinite", "require",
        "module.exports"});
    return set;
}

// Holds Go's predeclared functions (len, make, append, panic and the rest) and package-qualified
// standard library names such as fmt.Println, context.WithCancel and strconv.Atoi.
const BuiltinSet& go_builtin_calls() {
    // Built once, thread-safely, on first use; read-only afterwards.
    static const BuiltinSet set = make_set({
        "fmt.Println", "fmt.Printf", "fmt.Sprintf", "fmt.Fprintf", "fmt.Errorf", "fmt.Print", "log.Println",
        "log.Printf", "log.Fatal", "log.Fatalf", "log.Panic", "log.Panicf", "len", "cap", "make", "new",
        "append", "copy", "delete", "close", "panic", "recover", "print", "println", "errors.New",
        "errors.Is", "errors.As", "errors.Unwrap", "context.Background", "context.TODO",
        "context.WithCancel", "context.WithTimeout", "context.WithValue", "strings.Contains",
        "strings.HasPrefix", "strings.HasSuffix", "strings.Join", "strings.Split", "strings.TrimSpace",
        "strconv.Itoa", "strconv.Atoi", "strconv.FormatInt", "sync.Mutex", "sync.WaitGroup", "time.Now",
        "time.Since", "time.Sleep"});
    return set;
}

// Lists macro names both with and without the trailing `!`. Constructors and trait methods are
// written as `::` paths, such as Vec::new and Clone::clone, and the Option/Result variants appear
// both bare and qualified.
const BuiltinSet& rust_builtin_calls() {
    // Built once, thread-safely, on first use; read-only afterwards.
    static const BuiltinSet set = make_set({
        "println!", "print!", "eprintln!", "eprint!", "format!", "write!", "writeln!", "vec!", "todo!",
        "unimplemented!", "unreachable!", "panic!", "assert!", "assert_eq!", "assert_ne!", "debug_assert!",
        "debug_assert_eq!", "debug_assert_ne!", "dbg!", "cfg!", "env!", "include!", "include_str!",
        "include_bytes!", "println", "eprintln", "format", "vec", "dbg", "assert", "assert_eq", "assert_ne",
        "todo", "unimplemented", "panic", "unreachable", "write", "writeln", "String::new", "String::from",
        "String::with_capacity", "Vec::new", "Vec::with_capacity", "HashMap::new", "HashSet::new",
        "BTreeMap::new", "BTreeSet::new", "Box::new", "Rc::new", "Arc::new", "Cell::new", "RefCell::new",
        "Mutex::new", "RwLock::new", "Option::Some", "Option::None", "Result::Ok", "Result::Err", "Ok",
        "Err", "Some", "None", "Clone::clone", "Default::default", "Drop::drop", "Iterator::next",
        "IntoIterator::into_iter", "Display::fmt", "Debug::fmt", "From::from", "Into::into",
        "TryFrom::try_from", "TryInto::try_into", "AsRef::as_ref", "AsMut::as_mut"});
    return set;
}

// Holds standard C library functions plus sizeof and offsetof, which read like calls in source;
// the C++ set below starts from this one.
const BuiltinSet& c_builtin_calls() {
    // Built once, thread-safely, on first use; read-only afterwards.
    static const BuiltinSet set = make_set({
        "printf", "fprintf", "sprintf", "snprintf", "scanf", "fscanf", "sscanf", "malloc", "calloc",
        "realloc", "free", "memcpy", "memmove", "memset", "memcmp", "strlen", "strcpy", "strncpy", "strcat",
        "strncat", "strcmp", "strncmp", "fopen", "fclose", "fread", "fwrite", "fgets", "fputs", "exit",
        "abort", "atexit", "assert", "sizeof", "offsetof"});
    return set;
}

// Includes VB's conversion operators (CStr, CInt, CType, DirectCast, TryCast), which are written
// like calls, and the Task helpers shared with the C# set.
const BuiltinSet& vbnet_builtin_calls() {
    // Built once, thread-safely, on first use; read-only afterwards.
    static const BuiltinSet set = make_set({
        "Console.WriteLine", "Console.Write", "Console.ReadLine", "Console.ReadKey", "Debug.WriteLine",
        "Debug.Write", "Debug.Assert", "MessageBox.Show", "String.IsNullOrEmpty",
        "String.IsNullOrWhiteSpace", "String.Format", "String.Join", "String.Concat", "Math.Max", "Math.Min",
        "Math.Abs", "Convert.ToInt32", "Convert.ToString", "Convert.ToBoolean", "CStr", "CInt", "CLng",
        "CDbl", "CBool", "CType", "DirectCast", "TryCast", "Task.Run", "Task.WhenAll", "Task.WhenAny",
        "Task.Delay", "Task.FromResult", "Task.CompletedTask", "ValueTask.FromResult",
        "ValueTask.CompletedTask", "ArgumentNullException.ThrowIfNull"});
    return set;
}

// Built the same way as the sets above: the static is initialised once, on first use, by the
// lambda below.
const BuiltinSet& cpp_builtin_calls() {
    static const BuiltinSet set = [] {
        // Starts from a copy of the C set, so every C name is also built-in for C++. If
        // c_builtin_calls has not been called yet, this call builds the C set first.
        BuiltinSet s = c_builtin_calls();
        // Adds std:: names, the four cast keywords and new/delete on top of the copied C names.
        for (const char* n : {
            "std::cout", "std::cerr", "std::endl", "std::make_shared", "std::make_unique", "std::make_pair",
            "std::move", "std::forward", "std::swap", "std::sort", "std::find", "std::transform", "std::begin",
            "std::end", "std::string", "std::to_string", "std::stoi", "std::stof", "std::vector", "std::map",
            "std::set", "std::unordered_map", "static_cast", "dynamic_cast", "reinterpret_cast", "const_cast",
            "new", "delete"})
            s.emplace(n);
        return s;
    }();
    return set;
}

}  // namespace tessaron
