// Grouping numbers by a key, for the indexes the query layer builds over the document's columns.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "bindings.h"

namespace tessaron::py {

namespace {

// A read-only view of a buffer of native 64-bit integers; false with an error set otherwise.
class Int64View {
public:
    Int64View() = default;
    Int64View(const Int64View&) = delete;
    Int64View& operator=(const Int64View&) = delete;
    ~Int64View() {
        if (held_) PyBuffer_Release(&view_);
    }
    // Takes an array of 64-bit integers ('q' or 'l'), or bytes of them.
    bool open(PyObject* object) {
        if (PyObject_GetBuffer(object, &view_, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) return false;
        held_ = true;
        const std::string_view format = view_.format ? view_.format : "B";
        const bool ok = (view_.itemsize == 8 && (format == "q" || format == "l")) ||
                        (view_.itemsize == 1 && format == "B" && view_.len % 8 == 0);
        if (!ok) PyErr_SetString(PyExc_TypeError, "keys must be 64-bit integers");
        return ok;
    }
    std::size_t size() const { return static_cast<std::size_t>(view_.len) / 8; }
    std::int64_t operator[](std::size_t i) const {
        std::int64_t value;
        std::memcpy(&value, static_cast<const char*>(view_.buf) + 8 * i, sizeof value);
        return value;
    }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// group_by_key(keys, count) -> (order, starts): the positions 0 .. len(keys) - 1 ordered by
// their key, ascending within a key (a stable sort), and where each key's run starts in
// `order` (count + 1 entries), both as native 64-bit integers in bytes. Linear.
PyObject* group_by_key(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "group_by_key() takes keys and a count");
        return nullptr;
    }
    const Py_ssize_t count = PyLong_AsSsize_t(args[1]);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    if (count < 0) {
        PyErr_SetString(PyExc_ValueError, "count must not be negative");
        return nullptr;
    }
    Int64View keys;
    if (!keys.open(args[0])) return nullptr;
    const std::size_t n = keys.size();
    std::vector<std::int64_t> starts(static_cast<std::size_t>(count) + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t key = keys[i];
        if (key < 0 || key >= count) {
            PyErr_Format(PyExc_ValueError, "key %lld is outside 0 .. %zd", static_cast<long long>(key), count - 1);
            return nullptr;
        }
        ++starts[static_cast<std::size_t>(key) + 1];
    }
    for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    std::vector<std::int64_t> order(n);
    {
        std::vector<std::int64_t> next(starts.begin(), starts.end() - 1);
        for (std::size_t i = 0; i < n; ++i) order[static_cast<std::size_t>(next[static_cast<std::size_t>(keys[i])]++)] =
            static_cast<std::int64_t>(i);
    }
    const auto as_bytes = [](const std::vector<std::int64_t>& values) {
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                         static_cast<Py_ssize_t>(values.size() * sizeof(std::int64_t)));
    };
    PyObject* order_bytes = as_bytes(order);
    if (!order_bytes) return nullptr;
    PyObject* starts_bytes = as_bytes(starts);
    if (!starts_bytes) {
        Py_DECREF(order_bytes);
        return nullptr;
    }
    PyObject* result = PyTuple_Pack(2, order_bytes, starts_bytes);
    Py_DECREF(order_bytes);
    Py_DECREF(starts_bytes);
    return result;
}

// lines_holding(text, characters) -> list of bytes: for each character of `characters`, one byte
// per line of `text` (its lines as text.split("\n") gives them), 1 where the line holds that
// character and 0 elsewhere. One pass over the text whatever the number of characters.
PyObject* lines_holding(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2 || !PyUnicode_Check(args[0]) || !PyUnicode_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "lines_holding() takes a text and a string of characters");
        return nullptr;
    }
    PyObject* text = args[0];
    PyObject* characters = args[1];
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    Py_ssize_t lines = 1;
    for (Py_ssize_t i = 0; i < length; ++i) lines += PyUnicode_READ(kind, data, i) == '\n';

    const Py_ssize_t wanted = PyUnicode_GET_LENGTH(characters);
    PyObject* result = PyList_New(wanted);
    if (!result) return nullptr;
    std::vector<char*> flags(static_cast<std::size_t>(wanted));
    std::vector<Py_UCS4> codes(static_cast<std::size_t>(wanted));
    // Which flags a character sets: a table for ASCII, a short list for the rest. A character
    // given twice sets both of its entries.
    std::vector<std::vector<std::size_t>> ascii(128);
    std::vector<std::pair<Py_UCS4, std::size_t>> others;
    for (Py_ssize_t k = 0; k < wanted; ++k) {
        PyObject* bytes = PyBytes_FromStringAndSize(nullptr, lines);
        if (!bytes) {
            Py_DECREF(result);
            return nullptr;
        }
        PyList_SET_ITEM(result, k, bytes);
        const auto slot = static_cast<std::size_t>(k);
        flags[slot] = PyBytes_AS_STRING(bytes);
        std::memset(flags[slot], 0, static_cast<std::size_t>(lines));
        const Py_UCS4 code = PyUnicode_READ_CHAR(characters, k);
        if (code < 128) ascii[code].push_back(slot);
        else others.emplace_back(code, slot);
    }
    Py_BEGIN_ALLOW_THREADS
    Py_ssize_t line = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 code = PyUnicode_READ(kind, data, i);
        if (code == '\n') {
            ++line;
        } else if (code < 128) {
            for (const std::size_t slot : ascii[code]) flags[slot][line] = 1;
        } else {
            for (const auto& [other, slot] : others)
                if (other == code) flags[slot][line] = 1;
        }
    }
    Py_END_ALLOW_THREADS
    return result;
}

}  // namespace

PyObject* make_lines_holding_function(PyObject* module) {
    static PyMethodDef def = {
        "lines_holding", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(lines_holding)), METH_FASTCALL,
        "lines_holding(text, characters)\n--\n\n"
        "For each character of `characters`, one byte per line of `text` (split at \"\\n\"): 1 where the\n"
        "line holds the character, else 0. One pass over the text."};
    return module_function(module, &def);
}

PyObject* make_group_by_key_function(PyObject* module) {
    static PyMethodDef def = {
        "group_by_key", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(group_by_key)), METH_FASTCALL,
        "group_by_key(keys, count)\n--\n\n"
        "The positions of `keys` (64-bit integers in 0 .. count - 1) ordered by key, stably, and where each\n"
        "key's run starts: (order, starts) as native 64-bit integers in bytes."};
    return module_function(module, &def);
}

}  // namespace tessaron::py
