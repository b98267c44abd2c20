#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace nivora::dictation {

constexpr unsigned MODEL_FILE_MAGIC = 0x67676d6c; // "ggml", a little-endian u32 at offset 0

// Walks a speech-model file's whole layout (header, hyper-parameters, mel filters, vocabulary,
// then every tensor the loader creates, exactly once, with its shape and type, and the end of
// the file right after the last) without reading tensor data. whisper.cpp's loader checks none
// of its reads: a file cut short loads with uninitialised weights, aborts the process or
// allocates gigabytes, so nothing reaches it unchecked. Answers what is wrong, or nothing.
std::optional<std::string> check_model_file(const std::filesystem::path& path);

} // namespace nivora::dictation
