// The extension module tessaron._tessaron_native.

#include "bindings.h"

namespace {

using tessaron::py::ModuleState;

// Reports the three objects held in the module state to the cyclic garbage collector, so that a
// reference cycle passing through the module can be found. A null state is skipped, so the walk is
// harmless before the state exists.
int module_traverse(PyObject* module, visitproc visit, void* arg) {
    auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
    if (state) {
        Py_VISIT(state->config_type);
        Py_VISIT(state->engine_error);
        Py_VISIT(state->fact_cache_type);
    }
    return 0;
}

// Py_CLEAR releases each reference and nulls its slot, so a second call (for example the
// collector's clear followed by module_free) does nothing more.
int module_clear(PyObject* module) {
    auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
    if (state) {
        Py_CLEAR(state->config_type);
        Py_CLEAR(state->engine_error);
        Py_CLEAR(state->fact_cache_type);
    }
    return 0;
}

// Called when the module object is deallocated. It reuses module_clear, which is harmless on slots
// that are already null.
void module_free(void* module) { module_clear(static_cast<PyObject*>(module)); }

// The state is sizeof(ModuleState) bytes, allocated zero-filled by Python, so every slot stays
// null until PyInit fills it.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_tessaron_native",
    "Tessaron native analysis engine.",
    sizeof(ModuleState),  // the classes the functions need, kept with the module
    nullptr,              // members are added after creation
    nullptr, module_traverse, module_clear, module_free,
};

}  // namespace

PyMODINIT_FUNC PyInit__tessaron_native(void) {
    PyObject* module = PyModule_Create(&module_def);
    if (!module) return nullptr;
    // Objects are built in a chain: each step runs only if the previous one succeeded. After the
    // first failure every later pointer is null, and one run of Py_XDECREF below releases whatever
    // was made.
    PyObject* engine_error = PyErr_NewExceptionWithDoc(
        "tessaron._tessaron_native.EngineError",
        "An internal fault of the analysis engine (a defect, not a property of the repository).",
        PyExc_RuntimeError, nullptr);
    PyObject* config_type = engine_error ? tessaron::py::make_config_type(module) : nullptr;
    PyObject* fact_cache_type = config_type ? tessaron::py::make_fact_cache_type(module) : nullptr;
    if (fact_cache_type) {
        // The state takes its own strong references, apart from the locals released below, so
        // these objects live as long as the module.
        auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
        state->config_type = Py_NewRef(config_type);
        state->engine_error = Py_NewRef(engine_error);
        state->fact_cache_type = Py_NewRef(fact_cache_type);
    }
    PyObject* analyze = fact_cache_type ? tessaron::py::make_analyze_function(module) : nullptr;
    PyObject* version = analyze ? tessaron::py::make_version_function(module) : nullptr;
    PyObject* analyze_json = version ? tessaron::py::make_analyze_json_function(module) : nullptr;
    PyObject* test_path = analyze_json ? tessaron::py::make_is_test_path_function(module) : nullptr;
    PyObject* read_sources = test_path ? tessaron::py::make_read_sources_function(module) : nullptr;
    PyObject* group_by_key = read_sources ? tessaron::py::make_group_by_key_function(module) : nullptr;
    PyObject* lines_holding = group_by_key ? tessaron::py::make_lines_holding_function(module) : nullptr;
    PyObject* large_blocks = lines_holding ? tessaron::py::make_map_large_blocks_apart_function(module) : nullptr;
    PyObject* free_memory = large_blocks ? tessaron::py::make_return_free_memory_function(module) : nullptr;
    PyObject* outbound = free_memory ? tessaron::py::make_outbound_calls_function(module) : nullptr;
    // PyModule_AddObjectRef adds a reference and does not steal one. The && chain stops at the
    // first failure and leaves that exception set.
    const bool ok = outbound && PyModule_AddObjectRef(module, "analyze", analyze) == 0 &&
                    PyModule_AddObjectRef(module, "version", version) == 0 &&
                    PyModule_AddObjectRef(module, "PyAnalysisConfig", config_type) == 0 &&
                    PyModule_AddObjectRef(module, "analyze_json", analyze_json) == 0 &&
                    PyModule_AddObjectRef(module, "EngineError", engine_error) == 0 &&
                    PyModule_AddObjectRef(module, "is_test_path", test_path) == 0 &&
                    PyModule_AddObjectRef(module, "read_sources", read_sources) == 0 &&
                    PyModule_AddObjectRef(module, "group_by_key", group_by_key) == 0 &&
                    PyModule_AddObjectRef(module, "lines_holding", lines_holding) == 0 &&
                    PyModule_AddObjectRef(module, "map_large_blocks_apart", large_blocks) == 0 &&
                    PyModule_AddObjectRef(module, "return_free_memory", free_memory) == 0 &&
                    PyModule_AddObjectRef(module, "outbound_calls", outbound) == 0 &&
                    PyModule_AddObjectRef(module, "FactCache", fact_cache_type) == 0;
    // Each local still owns the reference its factory returned, and the module keeps its own, so
    // these are released on success and on failure alike. Py_XDECREF also covers the nulls a
    // broken chain leaves.
    Py_XDECREF(outbound);
    Py_XDECREF(free_memory);
    Py_XDECREF(large_blocks);
    Py_XDECREF(lines_holding);
    Py_XDECREF(group_by_key);
    Py_XDECREF(read_sources);
    Py_XDECREF(test_path);
    Py_XDECREF(analyze_json);
    Py_XDECREF(version);
    Py_XDECREF(analyze);
    Py_XDECREF(fact_cache_type);
    Py_XDECREF(config_type);
    Py_XDECREF(engine_error);
    if (!ok) {
        // Dropping the module runs module_free, which also releases any references the state took.
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
