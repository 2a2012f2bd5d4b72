// PyAnalysisConfig: the Python-visible configuration, one data descriptor per field.

#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"

namespace tessaron::py {

// Rewrites a pending TypeError as a new TypeError whose message starts with "argument '<name>': "
// and whose cause is the original error. If a step of building the replacement fails, that step's
// error is left set instead, so callers can still return their failure value.
void name_type_error(const char* name) {
    // Other errors pass through unchanged, such as the ValueError from to_call_resolution or the
    // OverflowError from to_unsigned.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    // This takes the pending exception and clears the indicator, so PyObject_Str and the calls
    // after it run with no error set.
    PyObject* cause = PyErr_GetRaisedException();
    PyObject* text = PyObject_Str(cause);
    if (!text) {
        Py_DECREF(cause);
        return;
    }
    PyObject* message = PyUnicode_FromFormat("argument '%s': %U", name, text);
    Py_DECREF(text);
    if (!message) {
        Py_DECREF(cause);
        return;
    }
    PyObject* error = PyObject_CallOneArg(PyExc_TypeError, message);
    Py_DECREF(message);
    if (!error) {
        Py_DECREF(cause);
        return;
    }
    PyException_SetCause(error, cause);  // steals cause
    PyErr_SetRaisedException(error);     // steals error
}

namespace {

// ------------------------------------------------------------- conversions

bool to_text(PyObject* value, std::string& out) {
    // Only str and its subclasses are accepted; bytes or an int give a TypeError that names the
    // rejected type.
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyString'", Py_TYPE(value)->tp_name);
        return false;
    }
    Py_ssize_t size = 0;
    // This fails with an error set when the str cannot be encoded to UTF-8, for example when it
    // holds a lone surrogate.
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (!data) return false;
    // The explicit size keeps embedded NUL characters that a C-string copy would cut off.
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

// None empties the optional; any other value must pass to_text.
bool to_optional_text(PyObject* value, std::optional<std::string>& out) {
    if (value == Py_None) {
        out.reset();
        return true;
    }
    std::string text;
    if (!to_text(value, text)) return false;
    out = std::move(text);
    return true;
}

bool to_text_list(PyObject* value, std::vector<std::string>& out) {
    // A str is itself a sequence of characters, so it is rejected first; otherwise "src" would
    // become ["s", "r", "c"].
    if (PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return false;
    }
    if (!PySequence_Check(value)) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'Sequence'", Py_TYPE(value)->tp_name);
        return false;
    }
    std::vector<std::string> items;
    // The size is only a hint for reserve. A sequence whose length fails is still read, with that
    // error cleared.
    Py_ssize_t hint = PySequence_Size(value);
    if (hint < 0) {
        PyErr_Clear();
        hint = 0;
    }
    items.reserve(static_cast<std::size_t>(hint));
    PyObject* iterator = PyObject_GetIter(value);
    if (!iterator) return false;
    // PyIter_Next returns null both at the end and on an error; the PyErr_Occurred check after the
    // loop tells the two apart.
    while (PyObject* item = PyIter_Next(iterator)) {
        std::string text;
        const bool ok = to_text(item, text);
        Py_DECREF(item);
        if (!ok) {
            Py_DECREF(iterator);
            return false;
        }
        items.push_back(std::move(text));
    }
    Py_DECREF(iterator);
    if (PyErr_Occurred()) return false;
    // out is replaced only after every item has converted, so a failure leaves the caller's vector
    // unchanged.
    out = std::move(items);
    return true;
}

bool to_optional_text_list(PyObject* value, std::optional<std::vector<std::string>>& out) {
    if (value == Py_None) {
        out.reset();
        return true;
    }
    std::vector<std::string> list;
    if (!to_text_list(value, list)) return false;
    out = std::move(list);
    return true;
}

// An exact float is read directly. Other objects go through PyFloat_AsDouble, so an int such as 2
// becomes 2.0, while a str raises TypeError.
bool to_float(PyObject* value, double& out) {
    if (PyFloat_CheckExact(value)) {
        out = PyFloat_AS_DOUBLE(value);
        return true;
    }
    const double d = PyFloat_AsDouble(value);
    // -1.0 is a valid value, so it counts as a failure only when an error is also set.
    if (d == -1.0 && PyErr_Occurred()) return false;
    out = d;
    return true;
}

bool to_unsigned(PyObject* value, std::uint64_t& out) {
    // Ints, including bool, are used as they are. Other objects must offer __index__, so 2.0 is
    // rejected with a TypeError.
    PyObject* number = PyLong_Check(value) ? Py_NewRef(value) : PyNumber_Index(value);
    if (!number) return false;
    const unsigned long long v = PyLong_AsUnsignedLongLong(number);
    Py_DECREF(number);
    // 2**64-1 is a valid value. Failure is an error set, which is an OverflowError for negatives
    // or values above 2**64-1.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = v;
    return true;
}

// Matching is exact and case-sensitive: "Typed" gives a ValueError, which name_type_error leaves
// as it is.
bool to_call_resolution(PyObject* value, CallResolution& out) {
    std::string text;
    if (!to_text(value, text)) return false;
    if (text == "name") out = CallResolution::Name;
    else if (text == "typed") out = CallResolution::Typed;
    else {
        PyErr_Format(PyExc_ValueError, "call_resolution must be 'name' or 'typed', not %R", value);
        return false;
    }
    return true;
}

bool to_bool(PyObject* value, bool& out) {
    // Only real bools pass here; 1 or "yes" end in the TypeError below.
    if (PyBool_Check(value)) {
        out = value == Py_True;
        return true;
    }
    // NumPy's boolean scalar is taken by its truth value.
    const char* name = Py_TYPE(value)->tp_name;
    // NumPy scalars are matched by their type name, so numpy is never imported. Another NumPy
    // type, such as an integer scalar, falls through to the TypeError.
    if (std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0) {
        const int truth = PyObject_IsTrue(value);
        if (truth < 0) return false;
        out = truth != 0;
        return true;
    }
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyBool'", Py_TYPE(value)->tp_name);
    return false;
}

// ------------------------------------------------------------- fields

// One field: its name, a converter into a record, a move from one record to
// another, and a reader that builds the Python value.
struct Field {
    // The name serves as the keyword argument, the attribute name and the label in repr.
    const char* name;
    // Writes only this field of the given record; returns false with an error set.
    bool (*convert)(PyObject*, AnalysisConfig&);
    // Moves this one field from `from` into `to`, leaving the other members of both untouched.
    void (*transfer)(AnalysisConfig& to, AnalysisConfig& from);
    // Returns a new reference, or null with an error set.
    PyObject* (*read)(const AnalysisConfig&);
};

PyObject* text_object(const std::string& s) {
    return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
}

PyObject* text_object(const std::optional<std::string>& s) { return s ? text_object(*s) : Py_NewRef(Py_None); }

PyObject* text_object(const std::vector<std::string>& items) {
    // PyList_SET_ITEM steals each item. On failure, dropping the partly filled list is allowed
    // because its unfilled slots are still null.
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = text_object(items[i]);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

PyObject* text_object(const std::optional<std::vector<std::string>>& s) {
    return s ? text_object(*s) : Py_NewRef(Py_None);
}

// #f turns the member name into text, so each entry's name always matches the member its three
// lambdas touch.
#define FIELD(f, converter, reader)                                                       \
    Field {                                                                               \
        #f, [](PyObject* v, AnalysisConfig& c) { return converter(v, c.f); },             \
            [](AnalysisConfig& to, AnalysisConfig& from) { to.f = std::move(from.f); },   \
            [](const AnalysisConfig& c) -> PyObject* { return reader(c.f); }              \
    }

PyObject* bool_object(bool b) { return PyBool_FromLong(b); }

PyObject* call_resolution_object(CallResolution mode) {
    // Any value other than Typed reads back as "name".
    return PyUnicode_FromString(mode == CallResolution::Typed ? "typed" : "name");
}

// In declaration order, which is also the order of the constructor's parameters.
const Field kFields[14] = {
    FIELD(repo_path, to_text, text_object),
    FIELD(output_path, to_optional_text, text_object),
    FIELD(languages, to_optional_text_list, text_object),
    FIELD(resolution, to_float, PyFloat_FromDouble),
    FIELD(max_processes, to_unsigned, PyLong_FromUnsignedLongLong),
    FIELD(max_depth, to_unsigned, PyLong_FromUnsignedLongLong),
    FIELD(max_branching, to_unsigned, PyLong_FromUnsignedLongLong),
    FIELD(min_steps, to_unsigned, PyLong_FromUnsignedLongLong),
    FIELD(exclude_patterns, to_text_list, text_object),
    FIELD(verbose, to_bool, bool_object),
    FIELD(quiet, to_bool, bool_object),
    FIELD(max_file_size, to_unsigned, PyLong_FromUnsignedLongLong),
    FIELD(max_community_size, to_unsigned, PyLong_FromUnsignedLongLong),
    FIELD(call_resolution, to_call_resolution, call_resolution_object),
};

#undef FIELD

// ------------------------------------------------------------- the type

PyObject* config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // This list must stay in the order of kFields, because values[i] is converted by kFields[i];
    // reordering only one of them would store an argument in the wrong field.
    static const char* keywords[] = {"repo_path", "output_path", "languages", "resolution", "max_processes",
                                     "max_depth", "max_branching", "min_steps", "exclude_patterns", "verbose",
                                     "quiet", "max_file_size", "max_community_size", "call_resolution", nullptr};
    // The "|" makes every argument optional, so an omitted one stays null here. "O" yields
    // borrowed references, which are never released.
    PyObject* values[14] = {};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOOOOOOOOOOOOO:PyAnalysisConfig",
                                     const_cast<char**>(keywords), &values[0], &values[1], &values[2],
                                     &values[3], &values[4], &values[5], &values[6], &values[7], &values[8],
                                     &values[9], &values[10], &values[11], &values[12], &values[13]))
        return nullptr;
    // The default-constructed record supplies the value of each omitted field.
    AnalysisConfig config;
    for (int i = 0; i < 14; ++i) {
        if (!values[i]) continue;  // omitted: the default
        // Conversion stops at the first bad argument in parameter order. Nothing has been
        // allocated yet, so there is nothing to clean up.
        if (!kFields[i].convert(values[i], config)) {
            name_type_error(kFields[i].name);
            return nullptr;
        }
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    auto* object = reinterpret_cast<ConfigObject*>(self);
    // tp_alloc returns raw memory, so the record is built in place before any getter, setter or
    // dealloc can reach it.
    new (&object->config) AnalysisConfig(std::move(config));
    // 0 means free, a positive count means reads are in progress, and -1 means a write is in
    // progress.
    object->borrow = 0;
    return self;
}

void config_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // The explicit destructor call matches the placement new in config_new and must run before
    // tp_free releases the memory.
    reinterpret_cast<ConfigObject*>(self)->config.~AnalysisConfig();
    type->tp_free(self);
    // Instances of a heap type hold a reference to their type. It is dropped last because tp_free
    // is read from the type.
    Py_DECREF(type);
}

PyObject* config_get(PyObject* self, void* closure) {
    auto* object = reinterpret_cast<ConfigObject*>(self);
    // -1 means config_set is moving a value in, so reading now is refused.
    if (object->borrow < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return nullptr;
    }
    ++object->borrow;
    PyObject* result = static_cast<const Field*>(closure)->read(object->config);
    --object->borrow;
    return result;
}

int config_set(PyObject* self, PyObject* value, void* closure) {
    const Field* field = static_cast<const Field*>(closure);
    // A null value means `del obj.field`, which is refused.
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
        return -1;
    }
    auto* object = reinterpret_cast<ConfigObject*>(self);
    // Convert into a copy first: a failed conversion leaves the stored value unchanged.
    AnalysisConfig updated;
    // Conversion comes before the borrow check and before any change to the object, so a failure
    // at this point leaves the stored value untouched.
    if (!field->convert(value, updated)) {
        name_type_error(field->name);
        return -1;
    }
    // Any read still in progress, or another write, blocks the write.
    if (object->borrow != 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return -1;
    }
    object->borrow = -1;
    field->transfer(object->config, updated);
    object->borrow = 0;
    return 0;
}

// PyAnalysisConfig(repo_path='', output_path=None, ...): every field, in order, as its repr.
PyObject* config_repr(PyObject* self) {
    // Fields are read directly without touching the borrow counter.
    auto* object = reinterpret_cast<ConfigObject*>(self);
    PyObject* parts = PyList_New(0);
    if (!parts) return nullptr;
    bool ok = true;
    for (const Field& field : kFields) {
        PyObject* value = field.read(object->config);
        // %R uses each value's repr, so texts come out quoted, as in repo_path='src'.
        PyObject* text = value ? PyUnicode_FromFormat("%s=%R", field.name, value) : nullptr;
        Py_XDECREF(value);
        // ok becomes false when formatting or appending fails, and the loop stops at that field.
        ok = text && PyList_Append(parts, text) == 0;
        Py_XDECREF(text);
        if (!ok) break;
    }
    PyObject* result = nullptr;
    if (ok) {
        PyObject* separator = PyUnicode_FromString(", ");
        PyObject* joined = separator ? PyUnicode_Join(separator, parts) : nullptr;
        Py_XDECREF(separator);
        // For example: "PyAnalysisConfig(repo_path='src', output_path=None, ...,
        // call_resolution='name')".
        if (joined) result = PyUnicode_FromFormat("%s(%U)", "PyAnalysisConfig", joined);
        Py_XDECREF(joined);
    }
    // parts is released on every path; result stays null with an error set if any step failed.
    Py_DECREF(parts);
    return result;
}

}  // namespace

PyObject* make_config_type(PyObject* module) {
    // There are 14 field entries plus the null sentinel. Each closure points at its kFields entry,
    // which config_get and config_set cast back; const_cast only fits the void* slot.
    static PyGetSetDef getset[15] = {
#define GETSET(i) {kFields[i].name, config_get, config_set, "", const_cast<Field*>(&kFields[i])}
        GETSET(0), GETSET(1), GETSET(2), GETSET(3), GETSET(4), GETSET(5), GETSET(6),
        GETSET(7), GETSET(8), GETSET(9), GETSET(10), GETSET(11), GETSET(12), GETSET(13), {nullptr, nullptr, nullptr, nullptr, nullptr},
#undef GETSET
    };
    // The docstring's first line, ending in "--", becomes __text_signature__, which gives
    // inspect.signature the constructor's parameters and defaults.
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(config_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(config_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(config_repr)},
        {Py_tp_doc, const_cast<char*>(
                        "PyAnalysisConfig(repo_path='', output_path=None, languages=None, resolution=1.0, "
                        "max_processes=75, max_depth=10, max_branching=4, min_steps=2, exclude_patterns=[], "
                        "verbose=False, quiet=False, max_file_size=1000000, max_community_size=50, "
                        "call_resolution='name')\n--\n\n"
                        "Python-visible analysis configuration.\n"
                        "\n"
                        "repo_path: replaced by the path given to analyze.\n"
                        "output_path: carried for the caller; the engine writes no file.\n"
                        "languages: language names to keep (ASCII case ignored), or None for all.\n"
                        "resolution: community detection resolution (> 0).\n"
                        "max_processes, max_depth, max_branching, min_steps: limits of the traced execution flows.\n"
                        "exclude_patterns: further file and folder names to leave out (whole names).\n"
                        "verbose, quiet: carried for the caller.\n"
                        "max_file_size: files larger than this many bytes are left out.\n"
                        "max_community_size: communities larger than this are split.\n"
                        "call_resolution: 'name' resolves calls by name alone; 'typed' through declared types.")},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    // Without Py_TPFLAGS_BASETYPE the class cannot be subclassed. With IMMUTABLETYPE, attributes
    // of the class itself cannot be set or deleted.
    static PyType_Spec type_spec = {
        "tessaron._tessaron_native.PyAnalysisConfig",
        sizeof(ConfigObject),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    // Each call builds a new type object tied to `module`. It returns a new reference, or null
    // with an error set.
    return PyType_FromModuleAndSpec(module, &type_spec, nullptr);
}

}  // namespace tessaron::py
