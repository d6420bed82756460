// A stand-in external editor: writes the arguments it was started with, one per line, to the
// file named by VELBROOK_ARGS_FILE (written aside and renamed, so a reader never sees half of it).
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const char* target = std::getenv("VELBROOK_ARGS_FILE");
    if (!target)
        return 2;
    const std::string aside = std::string(target) + ".part";
    std::FILE* f = std::fopen(aside.c_str(), "wb");
    if (!f)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    return std::rename(aside.c_str(), target) == 0 ? 0 : 1;
}
