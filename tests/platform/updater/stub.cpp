// A stand-in for the program in install and restart tests: it writes its version, its
// arguments and NIVORA_STUB_TAG, one per line, to the file NIVORA_STUB_MARKER names.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const char* marker = std::getenv("NIVORA_STUB_MARKER");
    if (!marker) return 2;
    const char* tag = std::getenv("NIVORA_STUB_TAG");
    std::string temporary = std::string(marker) + ".part";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << NIVORA_STUB_VERSION << '\n';
        for (int i = 1; i < argc; ++i)
            out << argv[i] << '\n';
        out << (tag ? tag : "") << '\n';
        if (!out) return 1;
    }
    // Readers see the whole file or none.
    return std::rename(temporary.c_str(), marker) == 0 ? 0 : 1;
}
