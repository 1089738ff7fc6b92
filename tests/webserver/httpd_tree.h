// The web server tests' fixture tree: files, directories, a password file
// and links, with a sentinel file outside the web root whose random token
// no reply may carry. Shared by the serial server's tests and the loop's.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

inline void httpd_put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), 0644);
}

// The credentials of the tree's protected files: "u" and "p:w".
inline int httpd_accept_up(const char* user, const char* password, int)
{
    return std::string(user) == "u" && std::string(password) == "p:w" ? 0 : -1;
}

// Makes the tree at `www` (ending in '/') below `root`; returns the sentinel token.
inline std::string httpd_make_tree(const std::string& root, const std::string& www)
{
    std::mt19937_64 rng(std::random_device{}());
    const std::string token = "sentinel-" + std::to_string(rng());
    httpd_put(root + "/secret.txt", token);
    mkdir(www.c_str(), 0755);
    for (const char* d : {"dir", "d2", "d3", "d750", "private", "scripts", "x"}) mkdir((www + d).c_str(), 0755);
    chmod((www + "d750").c_str(), 0750);
    httpd_put(www + "dir/f", "f");
    httpd_put(www + "d2/index.htm", "index of d2");
    httpd_put(www + "d3/.hidden", "h");
    httpd_put(www + "d3/zero", "");
    httpd_put(www + "d3/s511", std::string(511, 's'));
    httpd_put(www + "d3/s512", std::string(512, 's'));
    httpd_put(www + "d3/<b>x.txt", "b");
    httpd_put(www + "f640.txt", "secret 640");
    chmod((www + "f640.txt").c_str(), 0640);
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
    httpd_put(www + "file.txt", hundred);
    httpd_put(www + "page.html.gz", "gz");
    httpd_put(www + "x.unknownext", "u");
    httpd_put(www + "a.txt", "hello a");
    httpd_put(www + "private/a.txt", "secret a");
    httpd_put(www + "private/a\"b.txt", "secret quote");
    httpd_put(www + "private/.htpasswd", "x:1\n");
    httpd_put(www + ".htpasswd", "private/**:1\n");
    mkdir((root + "/outside").c_str(), 0755);
    httpd_put(root + "/outside/o.txt", "outside " + token);
    symlink((root + "/outside").c_str(), (www + "out").c_str());
    symlink("private", (www + "pub").c_str());
    return token;
}
