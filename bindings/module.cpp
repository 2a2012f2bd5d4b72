// The extension module tessaron._tessaron_native.

#include "bindings.h"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_tessaron_native",
    "Tessaron native analysis engine.",
    0,        // no module state
    nullptr,  // members are added after creation
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__tessaron_native(void) {
    PyObject* module = PyModule_Create(&module_def);
    if (!module) return nullptr;
    PyObject* engine_error = PyErr_NewExceptionWithDoc(
        "tessaron._tessaron_native.EngineError",
        "An internal fault of the analysis engine (a defect, not a property of the repository).",
        PyExc_RuntimeError, nullptr);
    PyObject* config_type = engine_error ? tessaron::py::make_config_type(module) : nullptr;
    PyObject* analyze =
        config_type ? tessaron::py::make_analyze_function(module, config_type, engine_error) : nullptr;
    PyObject* version = analyze ? tessaron::py::make_version_function(module) : nullptr;
    PyObject* analyze_json =
        version ? tessaron::py::make_analyze_json_function(module, config_type, engine_error) : nullptr;
    const bool ok = analyze_json && PyModule_AddObjectRef(module, "analyze", analyze) == 0 &&
                    PyModule_AddObjectRef(module, "version", version) == 0 &&
                    PyModule_AddObjectRef(module, "PyAnalysisConfig", config_type) == 0 &&
                    PyModule_AddObjectRef(module, "analyze_json", analyze_json) == 0 &&
                    PyModule_AddObjectRef(module, "EngineError", engine_error) == 0;
    Py_XDECREF(analyze_json);
    Py_XDECREF(version);
    Py_XDECREF(analyze);
    Py_XDECREF(config_type);
    Py_XDECREF(engine_error);
    if (!ok) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
