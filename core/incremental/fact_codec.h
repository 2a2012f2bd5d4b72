#pragma once
// The binary form of the stored facts: each file's extraction is kept encoded (a few times
// smaller than the records themselves) and decoded when a run takes it. Each record lists its members once, in `fields`;
// the writer and the reader walk that list, so a new plain member (a number, a string, an
// optional or a vector of them, or another record with its own `fields`) is stored by
// adding it to its record's list and raising kFactFormatVersion, which makes older
// cache files stale.

#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "incremental/fact_store.h"

namespace tessaron {

inline constexpr std::uint32_t kFactFormatVersion = 14;

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, Symbol>
void fields(V& v, T& s) {
    v(s.id, s.name, s.kind, s.file, s.line, s.byte_range, s.visibility, s.exported, s.parent, s.language,
      s.parameters, s.member_function);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, ImportStatement>
void fields(V& v, T& s) {
    v(s.file, s.statement, s.module, s.line);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, CallSite>
void fields(V& v, T& s) {
    v(s.file, s.caller, s.callee, s.receiver, s.line, s.start_byte);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, TypedDeclaration>
void fields(V& v, T& s) {
    v(s.owner, s.name, s.result, s.more_results, s.symbol, s.property, s.abstract, s.min_arguments, s.max_arguments,
      s.parameter_types, s.callbacks, s.local, s.internal, s.space);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, TypedType>
void fields(V& v, T& s) {
    v(s.name, s.shape, s.bases, s.fields, s.underlying, s.module);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, TypedCall>
void fields(V& v, T& s) {
    v(s.target, s.callee, s.receiver, s.has_receiver, s.kind, s.parameter, s.caller, s.line, s.start_byte,
      s.arguments, s.argument_values);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, TypeFacts>
void fields(V& v, T& s) {
    v(s.package, s.qualifiers, s.declarations, s.types, s.globals, s.calls, s.partial, s.build);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, FileExtraction>
void fields(V& v, T& s) {
    v(s.read, s.parsed, s.lines, s.symbols, s.imports, s.calls, s.typed, s.types);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, FileStamp>
void fields(V& v, T& s) {
    v(s.size, s.mtime_ns, s.ctime_ns, s.inode, s.device);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, CommunityRecord>
void fields(V& v, T& s) {
    v(s.id, s.label, s.members, s.cohesion, s.primary_language);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, ProcessRecord>
void fields(V& v, T& s) {
    v(s.id, s.entry, s.terminal, s.steps, s.type, s.total_confidence);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, StoredClustering>
void fields(V& v, T& s) {
    v(s.inputs, s.communities, s.processes, s.tracing_capped, s.shortcut);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, StoredCall>
void fields(V& v, T& s) {
    v(s.from, s.to, s.grade, s.line);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, StoredCalls>
void fields(V& v, T& s) {
    v(s.inputs, s.edges);
}

template <class V, class T>
    requires std::same_as<std::remove_const_t<T>, ModelSizes>
void fields(V& v, T& s) {
    v(s.nodes, s.edges, s.symbols, s.symbol_files);
}

// A member added to one of these records changes its size and stops the build here until it
// is listed in the record's `fields` (and kFactFormatVersion raised), so that no fact is lost
// between runs. The sizes are those of the 64-bit GNU library.
#if defined(__x86_64__) && defined(__GLIBCXX__)
static_assert(sizeof(Symbol) == 264, "list the new member of Symbol in its fields()");
static_assert(sizeof(ImportStatement) == 104, "list the new member of ImportStatement in its fields()");
static_assert(sizeof(CallSite) == 152, "list the new member of CallSite in its fields()");
static_assert(sizeof(FileExtraction) == 296, "list the new member of FileExtraction in its fields()");
static_assert(sizeof(TypedDeclaration) == 216, "list the new member of TypedDeclaration in its fields()");
static_assert(sizeof(TypedType) == 128, "list the new member of TypedType in its fields()");
static_assert(sizeof(TypedCall) == 184, "list the new member of TypedCall in its fields()");
static_assert(sizeof(TypeFacts) == 192, "list the new member of TypeFacts in its fields()");
static_assert(sizeof(FileStamp) == 40, "list the new member of FileStamp in its fields()");
static_assert(sizeof(CommunityRecord) == 128, "list the new member of CommunityRecord in its fields()");
static_assert(sizeof(ProcessRecord) == 160, "list the new member of ProcessRecord in its fields()");
static_assert(sizeof(StoredClustering) == 72, "list the new member of StoredClustering in its fields()");
static_assert(sizeof(StoredCall) == 24, "list the new member of StoredCall in its fields()");
static_assert(sizeof(StoredCalls) == 32, "list the new member of StoredCalls in its fields()");
static_assert(sizeof(ModelSizes) == 32, "list the new member of ModelSizes in its fields()");
#endif

// The last value of each enumeration a record holds: the reader refuses any above it.
constexpr SymbolKind last_value(SymbolKind) { return SymbolKind::Static; }
constexpr Visibility last_value(Visibility) { return Visibility::Unknown; }
constexpr TypeShape last_value(TypeShape) { return TypeShape::Other; }
constexpr TypedCallKind last_value(TypedCallKind) { return TypedCallKind::Reference; }

// Thrown by the reader at the first byte that does not fit.
struct MalformedFacts {};

// The fewest bytes a value of a record's type is written in (each number, string, optional and
// sequence takes at least one): a count of items is checked against the bytes left for them
// before any room is made for the items.
class LeastEncodedSize {
public:
    template <class... T>
    void operator()(const T&... values) {
        (add(values), ...);
    }
    std::size_t bytes = 0;

private:
    template <class T>
    void add(const T& value) {
        if constexpr (requires(LeastEncodedSize& v, const T& t) { fields(v, t); }) fields(*this, value);
        else bytes += 1;
    }
    template <class A, class B>
    void add(const std::pair<A, B>& pair) {
        add(pair.first);
        add(pair.second);
    }
};

template <class T>
std::size_t least_encoded_size() {
    if constexpr (requires(LeastEncodedSize& v, const T& t) { fields(v, t); }) {
        static const std::size_t bytes = [] {
            LeastEncodedSize size;
            const T value{};
            fields(size, value);
            return size.bytes;
        }();
        return bytes;
    } else if constexpr (requires(const T& t) { t.first; t.second; }) {
        return least_encoded_size<typename T::first_type>() + least_encoded_size<typename T::second_type>();
    } else {
        return 1;
    }
}

// Integers as variable-length numbers (seven bits a byte, low first; signed ones zigzagged),
// floating-point numbers as the integer of their bits,
// strings and sequences as a length and their items.
class FactWriter {
public:
    explicit FactWriter(std::string& out) : out_(out) {}

    template <class... T>
    void operator()(const T&... values) {
        (put(values), ...);
    }

private:
    template <class T>
        requires std::is_integral_v<T> || std::is_enum_v<T>
    void put(T value) {
        if constexpr (std::is_same_v<T, bool>) {
            out_.push_back(value ? '\1' : '\0');
        } else if constexpr (std::is_enum_v<T>) {
            put(static_cast<std::underlying_type_t<T>>(value));
        } else if constexpr (std::is_signed_v<T>) {
            const auto wide = static_cast<std::int64_t>(value);
            put_varint((static_cast<std::uint64_t>(wide) << 1) ^ static_cast<std::uint64_t>(wide >> 63));
        } else {
            put_varint(static_cast<std::uint64_t>(value));
        }
    }
    void put(double value) { put(std::bit_cast<std::uint64_t>(value)); }
    void put_varint(std::uint64_t value) {
        while (value >= 0x80) {
            out_.push_back(static_cast<char>((value & 0x7f) | 0x80));
            value >>= 7;
        }
        out_.push_back(static_cast<char>(value));
    }
    void put(const std::string& text) {
        put(static_cast<std::uint64_t>(text.size()));
        out_.append(text);
    }
    template <class A, class B>
    void put(const std::pair<A, B>& pair) {
        put(pair.first);
        put(pair.second);
    }
    template <class T>
    void put(const std::optional<T>& value) {
        put(value.has_value());
        if (value) put(*value);
    }
    template <class T>
    void put(const std::vector<T>& items) {
        put(static_cast<std::uint64_t>(items.size()));
        for (const T& item : items) put(item);
    }
    template <class T>
        requires requires(FactWriter& w, const T& t) { fields(w, t); }
    void put(const T& record) {
        fields(*this, record);
    }

    std::string& out_;
};

class FactReader {
public:
    explicit FactReader(std::string_view in) : in_(in) {}

    template <class... T>
    void operator()(T&... values) {
        (get(values), ...);
    }
    bool at_end() const { return in_.empty(); }
    // The bytes not read yet.
    std::string_view rest() const { return in_; }

    // A count of items that each take at least `least_item_bytes`: never more than the bytes
    // left could hold.
    std::size_t count(std::size_t least_item_bytes) {
        std::uint64_t n = 0;
        get(n);
        if (n > in_.size() / least_item_bytes) throw MalformedFacts{};
        return static_cast<std::size_t>(n);
    }

private:
    std::string_view take(std::size_t n) {
        if (n > in_.size()) throw MalformedFacts{};
        const std::string_view part = in_.substr(0, n);
        in_.remove_prefix(n);
        return part;
    }
    template <class T>
        requires std::is_integral_v<T> || std::is_enum_v<T>
    void get(T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            const char byte = take(1)[0];
            if (byte != '\0' && byte != '\1') throw MalformedFacts{};
            value = byte == '\1';
        } else if constexpr (std::is_enum_v<T>) {
            std::underlying_type_t<T> raw{};
            get(raw);
            if (raw > static_cast<std::underlying_type_t<T>>(last_value(T{}))) throw MalformedFacts{};
            value = static_cast<T>(raw);
        } else if constexpr (std::is_signed_v<T>) {
            const std::uint64_t raw = get_varint();
            const auto wide = static_cast<std::int64_t>(raw >> 1) ^ -static_cast<std::int64_t>(raw & 1);
            if constexpr (sizeof(T) < sizeof(std::int64_t))
                if (wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max()) throw MalformedFacts{};
            value = static_cast<T>(wide);
        } else {
            const std::uint64_t raw = get_varint();
            if constexpr (sizeof(T) < sizeof(std::uint64_t))
                if (raw > std::numeric_limits<T>::max()) throw MalformedFacts{};
            value = static_cast<T>(raw);
        }
    }
    std::uint64_t get_varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const auto byte = static_cast<unsigned char>(take(1)[0]);
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return value;
        }
        throw MalformedFacts{};
    }
    void get(double& value) {
        std::uint64_t bits = 0;
        get(bits);
        value = std::bit_cast<double>(bits);
    }
    void get(std::string& text) {
        const std::size_t n = count(1);
        text.assign(take(n));
    }
    template <class A, class B>
    void get(std::pair<A, B>& pair) {
        get(pair.first);
        get(pair.second);
    }
    template <class T>
    void get(std::optional<T>& value) {
        bool present = false;
        get(present);
        if (!present) {
            value.reset();
            return;
        }
        get(value.emplace());
    }
    template <class T>
    void get(std::vector<T>& items) {
        const std::size_t n = count(least_encoded_size<T>());
        items.clear();
        items.reserve(n);
        for (std::size_t i = 0; i < n; ++i) get(items.emplace_back());
    }
    template <class T>
        requires requires(FactReader& r, T& t) { fields(r, t); }
    void get(T& record) {
        fields(*this, record);
    }

    std::string_view in_;
};

// A file's extraction in its binary form, and back; decoding fails (false) on any
// byte that does not fit, leaving `out` unspecified.
std::string encode_facts(const FileExtraction& facts);
bool decode_facts(std::string_view bytes, FileExtraction& out);

}  // namespace tessaron
