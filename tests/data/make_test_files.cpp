// Writes every committed test file (tests/data/test_files.h) under the
// project root given, for after a change to one of them:
//
//   make_test_files ROOT
#include <stdio.h>

#include <string>

#include "tests/data/test_files.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: make_test_files ROOT\n", stderr);
        return 2;
    }
    for (const TestFile& file : CommittedTestFiles()) {
        const std::string sPath = std::string(argv[1]) + "/" + file.pszPath;
        const std::vector<uint8_t> bytes = file.make();
        FILE* pFile = fopen(sPath.c_str(), "wb");
        const bool fOk = pFile && fwrite(bytes.data(), 1, bytes.size(), pFile) == bytes.size();
        if (!pFile || fclose(pFile) != 0 || !fOk) {
            perror(sPath.c_str());
            return 1;
        }
        printf("%s: %zu bytes\n", file.pszPath, bytes.size());
    }
    return 0;
}
