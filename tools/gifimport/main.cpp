// Placeholder until the command-line program lands.
#include <stdio.h>

int main()
{
    fputs("gifimport: not built yet\n", stderr);
    return 2;
}
