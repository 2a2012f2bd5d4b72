#pragma once
// The grades a resolved call edge can carry: why the callee was chosen, its tier and its
// confidence. Both resolution modes draw from this one table.

namespace tessaron {

struct CallGrade {
    const char* reason;
    const char* tier;
    double confidence;
};

// By name (the default mode).
inline constexpr CallGrade kImportResolved{"import-resolved", "A", 0.9};
inline constexpr CallGrade kImplResolved{"impl-resolved", "A", 0.85};
inline constexpr CallGrade kDiResolved{"di-resolved", "A", 0.9};
inline constexpr CallGrade kDiImplResolved{"di-impl-resolved", "A", 0.85};
inline constexpr CallGrade kSameFile{"same-file", "B", 0.85};
inline constexpr CallGrade kFuzzyUnique{"fuzzy-unique", "C", 0.5};
inline constexpr CallGrade kFuzzyAmbiguous{"fuzzy-ambiguous", "C", 0.3};

// Through declared types (the typed mode).
inline constexpr CallGrade kTypedSameFile{"typed-same-file", "B", 0.95};
inline constexpr CallGrade kTypedScope{"typed-scope", "A", 0.95};
inline constexpr CallGrade kTypedImport{"typed-import", "A", 0.95};
inline constexpr CallGrade kTypedReceiver{"typed-receiver", "A", 0.9};
inline constexpr CallGrade kTypedConstructor{"typed-constructor", "A", 0.9};
inline constexpr CallGrade kTypedInterface{"typed-interface", "A", 0.7};
inline constexpr CallGrade kTypedReference{"typed-reference", "A", 0.8};
inline constexpr CallGrade kTypedParameter{"typed-parameter", "A", 0.8};
inline constexpr CallGrade kTypedDerived{"typed-derived", "A", 0.8};
// One of the overloads a call's arguments leave open, none more specific than the others.
inline constexpr CallGrade kTypedOverload{"typed-overload", "B", 0.5};

// Every grade above, in a fixed order: a call edge kept across runs names its grade by its place
// here (an edge of a grade missing from the list is not kept, and resolved again by the next run).
inline constexpr const CallGrade* kCallGrades[] = {
    &kImportResolved, &kImplResolved,  &kDiResolved,        &kDiImplResolved,   &kSameFile,
    &kFuzzyUnique,    &kFuzzyAmbiguous, &kTypedSameFile,    &kTypedScope,       &kTypedImport,
    &kTypedReceiver,  &kTypedConstructor, &kTypedInterface, &kTypedReference,   &kTypedParameter,
    &kTypedDerived,   &kTypedOverload,
};

}  // namespace tessaron
