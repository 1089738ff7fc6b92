// Device identity: firmware version text.
#pragma once

// First line of "/mnt/mtd/version", at most 15 characters (out holds 16).
int getVersion(char* pazOut);
