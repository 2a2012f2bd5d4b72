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
    PyObject* config_type = tessaron::py::make_config_type(module);
    PyObject* analyze = config_type ? tessaron::py::make_analyze_function(module, config_type) : nullptr;
    PyObject* version = analyze ? tessaron::py::make_version_function(module) : nullptr;
    const bool ok = version && PyModule_AddObjectRef(module, "analyze", analyze) == 0 &&
                    PyModule_AddObjectRef(module, "version", version) == 0 &&
                    PyModule_AddObjectRef(module, "PyAnalysisConfig", config_type) == 0;
    Py_XDECREF(version);
    Py_XDECREF(analyze);
    Py_XDECREF(config_type);
    if (!ok) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
