// analyze(path, config=None, progress=None) and version().

#include <exception>
#include <string>
#include <string_view>

#include "bindings.h"
#include "output.h"
#include "pipeline.h"

namespace tessaron::py {

namespace {

// Raises an exception of a dedicated internal-fault type (derived from BaseException,
// not a member of the module) carrying the fault's message.
void raise_internal_fault(const char* message) {
    PyObject* type = PyErr_NewException("tessaron._tessaron_native.InternalFault", PyExc_BaseException, nullptr);
    if (!type) return;
    PyErr_SetString(type, message);
    Py_DECREF(type);
}

// Binds (path, config=None, progress=None) from a vector call with keywords.
bool bind_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject* (&out)[3]) {
    static constexpr const char* names[3] = {"path", "config", "progress"};
    out[0] = out[1] = out[2] = nullptr;
    if (nargs > 3) {
        PyErr_Format(PyExc_TypeError, "analyze() takes from 1 to 3 positional arguments but %zd were given", nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        int slot = -1;
        for (int i = 0; i < 3; ++i)
            if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) slot = i;
        if (slot < 0) {
            PyErr_Format(PyExc_TypeError, "analyze() got an unexpected keyword argument '%U'", key);
            return false;
        }
        if (out[slot]) {
            PyErr_Format(PyExc_TypeError, "analyze() got multiple values for argument '%s'", names[slot]);
            return false;
        }
        out[slot] = args[nargs + k];
    }
    if (!out[0]) {
        PyErr_SetString(PyExc_TypeError, "analyze() missing 1 required positional argument: 'path'");
        return false;
    }
    return true;
}

PyObject* analyze(PyObject* config_type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* bound[3];
    if (!bind_arguments(args, nargs, kwnames, bound)) return nullptr;
    PyObject* path = bound[0];
    PyObject* config = bound[1] == Py_None ? nullptr : bound[1];
    PyObject* progress = bound[2] == Py_None ? nullptr : bound[2];

    if (!PyUnicode_Check(path)) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyString'", Py_TYPE(path)->tp_name);
        name_type_error("path");
        return nullptr;
    }
    Py_ssize_t path_size = 0;
    const char* path_text = PyUnicode_AsUTF8AndSize(path, &path_size);
    if (!path_text) {
        name_type_error("path");
        return nullptr;
    }
    if (config && !PyObject_TypeCheck(config, reinterpret_cast<PyTypeObject*>(config_type))) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyAnalysisConfig'",
                     Py_TYPE(config)->tp_name);
        name_type_error("config");
        return nullptr;
    }

    // A deep copy: later changes to the Python object do not reach a running analysis.
    AnalysisConfig settings = config ? reinterpret_cast<ConfigObject*>(config)->config : AnalysisConfig{};
    settings.repo_path.assign(path_text, static_cast<std::size_t>(path_size));

    PyObject* reporter = progress ? Py_NewRef(progress) : nullptr;
    ProgressReporter report;
    if (reporter) {
        report = [reporter](std::string_view name, std::string_view description) {
            PyObject* call_args = Py_BuildValue("(s#s#)", name.data(), static_cast<Py_ssize_t>(name.size()),
                                                description.data(), static_cast<Py_ssize_t>(description.size()));
            PyObject* result = call_args ? PyObject_Call(reporter, call_args, nullptr) : nullptr;
            Py_XDECREF(call_args);
            if (result) Py_DECREF(result);
            else PyErr_Clear();  // whatever the progress callable raises is discarded
        };
    }

    std::string text;
    bool ok = false;
    try {
        auto outcome = run_pipeline(settings, report);
        if (auto* error = std::get_if<PhaseError>(&outcome)) {
            PyErr_SetString(PyExc_RuntimeError, error->message.c_str());
        } else {
            text.reserve(128);
            encode_json(std::get<ResultDocument>(outcome), text);
            ok = true;
        }
    } catch (const std::exception& fault) {
        raise_internal_fault(fault.what());
    } catch (...) {
        raise_internal_fault("unknown internal fault");
    }
    Py_XDECREF(reporter);
    if (!ok) return nullptr;

    PyObject* json = PyUnicode_FromString("json");
    PyObject* module = json ? PyImport_Import(json) : nullptr;
    Py_XDECREF(json);
    if (!module) return nullptr;
    PyObject* loads = PyObject_GetAttrString(module, "loads");
    Py_DECREF(module);
    if (!loads) return nullptr;
    PyObject* document = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    std::string().swap(text);
    if (!document) {
        Py_DECREF(loads);
        return nullptr;
    }
    PyObject* result = PyObject_CallOneArg(loads, document);
    Py_DECREF(document);
    Py_DECREF(loads);
    if (result && !PyDict_Check(result)) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyDict'", Py_TYPE(result)->tp_name);
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

PyObject* version(PyObject*, PyObject*) { return PyUnicode_FromString(kEngineVersion); }

}  // namespace

PyObject* make_analyze_function(PyObject* module, PyObject* config_type) {
    static PyMethodDef def = {
        "analyze", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(analyze)),
        METH_FASTCALL | METH_KEYWORDS,
        "analyze(path, config=None, progress=None)\n--\n\n"
        "Analyse a source code repository and return the result as a Python dict."};
    PyObject* name = PyModule_GetNameObject(module);
    if (!name) return nullptr;
    PyObject* function = PyCFunction_NewEx(&def, config_type, name);
    Py_DECREF(name);
    return function;
}

PyObject* make_version_function(PyObject* module) {
    static PyMethodDef def = {"version", version, METH_NOARGS, "version()\n--\n\nReturn the Tessaron engine version."};
    PyObject* name = PyModule_GetNameObject(module);
    if (!name) return nullptr;
    PyObject* function = PyCFunction_NewEx(&def, nullptr, name);
    Py_DECREF(name);
    return function;
}

}  // namespace tessaron::py
