// Process entry: hands the command line, as UTF-8 arguments, to wmain.
#include "Img2DdsEntry.h"

int main(int argc, char** argv)
{
    return wmain(argc, argv);
}
