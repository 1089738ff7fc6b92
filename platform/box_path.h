// Where the box's absolute paths live on this machine. On the box a path is
// itself; the host build puts every one of them under the box root ($BOX_ROOT).
// Safe from any thread.
#pragma once
#include <string>

// The real path of a box path such as "/etc/app.ini". Only absolute paths
// without a ".." component are accepted; anything else gives "" (and a
// message), which no open() will find.
std::string box_path(const std::string& path);

// The box root of the host build ("" on the box itself).
std::string box_root();

// Tests point the box at a fresh root; "" goes back to $BOX_ROOT.
void box_root_set(const std::string& root);
