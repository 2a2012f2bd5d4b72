/*
 * Walks the repository with the structure phase on a fresh context, maps each walked file's
 * display path to its on-disk name, and reads each requested path through the context's root by
 * that name. A path the walk did not record, or a read that fails, leaves its entry empty.
 */
#include "source_reader.h"

#include <unordered_map>

#include "context.h"
#include "phases/structure.h"

namespace tessaron {

std::vector<std::optional<std::string>> read_repository_sources(const AnalysisConfig& config,
                                                                const std::vector<std::string>& display_paths,
                                                                const StopSignal* stop) {
    std::vector<std::optional<std::string>> out(display_paths.size());
    if (display_paths.empty()) return out;
    AnalysisContext context;
    context.stop = stop;
    run_structure_phase(config, context);
    // If the root did not open, every entry stays empty.
    if (!context.root.is_open()) return out;

    // Display path -> on-disk name, as the walk recorded them (first one met wins).
    std::unordered_map<std::string_view, const std::string*, BuiltinHash> disk_names;
    disk_names.reserve(context.files.size());
    for (const SourceFile& source : context.files) {
        const auto& file = std::get<FileNode>(context.graph.node(source.node));
        disk_names.emplace(file.path, &source.disk_path);
    }
    // One buffer serves every read, and each successful read copies it into its entry.
    std::string bytes;
    for (std::size_t i = 0; i < display_paths.size(); ++i) {
        poll_stop(stop);
        const auto found = disk_names.find(display_paths[i]);
        if (found == disk_names.end()) continue;
        if (context.root.read(*found->second, config.max_file_size, bytes)) out[i] = bytes;
    }
    return out;
}

}  // namespace tessaron
