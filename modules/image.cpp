// Device identity: the firmware version, read from "/mnt/mtd/version"; the
// idle-picture lock.
#include "image.h"

#include "platform/box_path.h"

#include <cstdio>
#include <cstring>

std::mutex jpg_mutex;

int getVersion(char* pazOut)
{
    if (pazOut == nullptr) return -1;
    pazOut[0] = '\0';
    FILE* fp = fopen(box_path("/mnt/mtd/version").c_str(), "r");
    if (fp == nullptr) {
        printf("fopen /mnt/mtd/version err!\n");
        return -1;
    }
    // The line end stays when it fits, as the version has always been read.
    char* p = fgets(pazOut, 16, fp);
    fclose(fp);
    if (p == nullptr || pazOut[0] == '\0') {
        pazOut[0] = '\0';
        return -1;
    }
    return 0;
}
