// Reply types and encodings from a file name: trailing encoding extensions
// (".gz" and the like) are peeled off, the next extension names the type.
// Both tables are constant and sorted; looked up by bisection without case.
// Pure; any thread.
#include <strings.h>

#include <algorithm>
#include <iterator>

#include "libhttpd.h"

namespace {

// Derives a reply's content type and content encodings from the file name alone, without opening
// the file. figure_mime walks the extensions from the right and passes each to lookup, first
// against the encoding table and then against the type table. Encodings are collected until an
// extension is not one; that extension decides the type and ends the walk. The results go into the
// connection's type and encodings, which serveFile hands to send_mime, so figure_mime has to run
// before either reply there.
struct Row {
    const char* ext;
    // What lookup returns: a content coding in one table, a media type in the other. It points to
    // a string literal, so the result stays valid after the call.
    const char* val;
};

// "Z" stands last because the order ignores case; by byte value it would come first and the
// bisection could miss rows.
constexpr Row kEncodings[] = {{"gz", "gzip"}, {"uu", "x-uuencode"}, {"Z", "compress"}};

// Sorted by extension (case-insensitively). Text types carry "%s" for the character set.
constexpr Row kTypes[] = {
    {"a", "application/octet-stream"},
    {"aab", "application/x-authorware-bin"},
    {"aam", "application/x-authorware-map"},
    {"aas", "application/x-authorware-seg"},
    {"ai", "application/postscript"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"asc", "text/plain; charset=%s"},
    {"asf", "video/x-ms-asf"},
    {"asx", "video/x-ms-asf"},
    {"au", "audio/basic"},
    {"avi", "video/x-msvideo"},
    {"bcpio", "application/x-bcpio"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"cdf", "application/x-netcdf"},
    {"class", "application/x-java-vm"},
    {"cpio", "application/x-cpio"},
    {"cpt", "application/mac-compactpro"},
    {"crl", "application/x-pkcs7-crl"},
    {"crt", "application/x-x509-ca-cert"},
    {"csh", "application/x-csh"},
    {"css", "text/css; charset=%s"},
    {"dcr", "application/x-director"},
    {"dir", "application/x-director"},
    {"djv", "image/vnd.djvu"},
    {"djvu", "image/vnd.djvu"},
    {"dll", "application/octet-stream"},
    {"dms", "application/octet-stream"},
    {"doc", "application/msword"},
    {"dtd", "text/xml; charset=%s"},
    {"dump", "application/octet-stream"},
    {"dvi", "application/x-dvi"},
    {"dxr", "application/x-director"},
    {"eps", "application/postscript"},
    {"etx", "text/x-setext"},
    {"exe", "application/octet-stream"},
    {"ez", "application/andrew-inset"},
    {"fgd", "application/x-director"},
    {"fh", "image/x-freehand"},
    {"fh4", "image/x-freehand"},
    {"fh5", "image/x-freehand"},
    {"fh7", "image/x-freehand"},
    {"fhc", "image/x-freehand"},
    {"gif", "image/gif"},
    {"gtar", "application/x-gtar"},
    {"hdf", "application/x-hdf"},
    {"hqx", "application/mac-binhex40"},
    {"htm", "text/html; charset=%s"},
    {"html", "text/html; charset=%s"},
    {"ice", "x-conference/x-cooltalk"},
    {"ief", "image/ief"},
    {"iges", "model/iges"},
    {"igs", "model/iges"},
    {"iv", "application/x-inventor"},
    {"jar", "application/x-java-archive"},
    {"jfif", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/x-javascript"},
    {"kar", "audio/midi"},
    {"kml", "application/vnd.google-earth.kml+xml"},
    {"kmz", "application/vnd.google-earth.kmz"},
    {"latex", "application/x-latex"},
    {"lha", "application/octet-stream"},
    {"loc", "application/xml-loc"},
    {"lzh", "application/octet-stream"},
    {"m3u", "audio/x-mpegurl"},
    {"man", "application/x-troff-man"},
    {"mathml", "application/mathml+xml"},
    {"me", "application/x-troff-me"},
    {"mesh", "model/mesh"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mif", "application/vnd.mif"},
    {"mime", "message/rfc822"},
    {"mml", "application/mathml+xml"},
    {"mov", "video/quicktime"},
    {"movie", "video/x-sgi-movie"},
    {"mp2", "audio/mpeg"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpe", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mpga", "audio/mpeg"},
    {"ms", "application/x-troff-ms"},
    {"msh", "model/mesh"},
    {"mv", "video/x-sgi-movie"},
    {"mxu", "video/vnd.mpegurl"},
    {"nc", "application/x-netcdf"},
    {"o", "application/octet-stream"},
    {"oda", "application/oda"},
    {"ogg", "application/x-ogg"},
    {"pac", "application/x-ns-proxy-autoconfig"},
    {"pbm", "image/x-portable-bitmap"},
    {"pdb", "chemical/x-pdb"},
    {"pdf", "application/pdf"},
    {"pgm", "image/x-portable-graymap"},
    {"pgn", "application/x-chess-pgn"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"ppm", "image/x-portable-pixmap"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"ps", "application/postscript"},
    {"qt", "video/quicktime"},
    {"ra", "audio/x-realaudio"},
    {"ram", "audio/x-pn-realaudio"},
    {"ras", "image/x-cmu-raster"},
    {"rdf", "application/rdf+xml"},
    {"rgb", "image/x-rgb"},
    {"rm", "audio/x-pn-realaudio"},
    {"roff", "application/x-troff"},
    {"rpm", "audio/x-pn-realaudio-plugin"},
    {"rss", "application/rss+xml"},
    {"rtf", "text/rtf; charset=%s"},
    {"rtx", "text/richtext; charset=%s"},
    {"sgm", "text/sgml; charset=%s"},
    {"sgml", "text/sgml; charset=%s"},
    {"sh", "application/x-sh"},
    {"shar", "application/x-shar"},
    {"silo", "model/mesh"},
    {"sit", "application/x-stuffit"},
    {"skd", "application/x-koan"},
    {"skm", "application/x-koan"},
    {"skp", "application/x-koan"},
    {"skt", "application/x-koan"},
    {"smi", "application/smil"},
    {"smil", "application/smil"},
    {"snd", "audio/basic"},
    {"so", "application/octet-stream"},
    {"spl", "application/x-futuresplash"},
    {"src", "application/x-wais-source"},
    {"stc", "application/vnd.sun.xml.calc.template"},
    {"std", "application/vnd.sun.xml.draw.template"},
    {"sti", "application/vnd.sun.xml.impress.template"},
    {"stw", "application/vnd.sun.xml.writer.template"},
    {"sv4cpio", "application/x-sv4cpio"},
    {"sv4crc", "application/x-sv4crc"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"sxc", "application/vnd.sun.xml.calc"},
    {"sxd", "application/vnd.sun.xml.draw"},
    {"sxg", "application/vnd.sun.xml.writer.global"},
    {"sxi", "application/vnd.sun.xml.impress"},
    {"sxm", "application/vnd.sun.xml.math"},
    {"sxw", "application/vnd.sun.xml.writer"},
    {"t", "application/x-troff"},
    {"tar", "application/x-tar"},
    {"tcl", "application/x-tcl"},
    {"tex", "application/x-tex"},
    {"texi", "application/x-texinfo"},
    {"texinfo", "application/x-texinfo"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"tr", "application/x-troff"},
    {"tsp", "application/dsptype"},
    {"tsv", "text/tab-separated-values; charset=%s"},
    {"txt", "text/plain; charset=%s"},
    {"ustar", "application/x-ustar"},
    {"vcd", "application/x-cdlink"},
    {"vrml", "model/vrml"},
    {"vx", "video/x-rad-screenplay"},
    {"wav", "audio/x-wav"},
    {"wax", "audio/x-ms-wax"},
    {"wbmp", "image/vnd.wap.wbmp"},
    {"wbxml", "application/vnd.wap.wbxml"},
    {"wm", "video/x-ms-wm"},
    {"wma", "audio/x-ms-wma"},
    {"wmd", "application/x-ms-wmd"},
    {"wml", "text/vnd.wap.wml"},
    {"wmlc", "application/vnd.wap.wmlc"},
    {"wmls", "text/vnd.wap.wmlscript"},
    {"wmlsc", "application/vnd.wap.wmlscriptc"},
    {"wmv", "video/x-ms-wmv"},
    {"wmx", "video/x-ms-wmx"},
    {"wmz", "application/x-ms-wmz"},
    {"wrl", "model/vrml"},
    {"wsrc", "application/x-wais-source"},
    {"wvx", "video/x-ms-wvx"},
    {"xbm", "image/x-xbitmap"},
    {"xht", "application/xhtml+xml; charset=%s"},
    {"xhtml", "application/xhtml+xml; charset=%s"},
    {"xls", "application/vnd.ms-excel"},
    {"xml", "text/xml; charset=%s"},
    {"xpm", "image/x-xpixmap"},
    {"xsl", "text/xml; charset=%s"},
    {"xwd", "image/x-xwindowdump"},
    {"xyz", "chemical/x-xyz"},
    {"zip", "application/zip"},
};
// Adding or removing a row means changing this count as well. The order is not checked here: a row
// in the wrong place compiles, but lookup may then fail to find it or its neighbours.
static_assert(std::size(kTypes) == 193, "one row per known extension");

// Returns the value for ext, or null when the table has no such row. Taking the bounds as
// arguments lets one function serve both tables. The 193 types need about eight comparisons.
const char* lookup(const Row* begin, const Row* end, const std::string& ext)
{
    const Row* it = std::lower_bound(begin, end, ext, [](const Row& r, const std::string& e) {
        // This must be the same caseless order the tables are sorted in, or the search would turn
        // the wrong way.
        return strcasecmp(r.ext, e.c_str()) < 0;
    });
    // lower_bound gives the first row not below ext, which need not be equal: "xyy" lands on "xyz"
    // and is rejected by the second test. "zst" sorts after "zip" and yields end, which must not
    // be dereferenced, so that test comes first.
    return it != end && strcasecmp(it->ext, ext.c_str()) == 0 ? it->val : nullptr;
}

// Bounds the list for a name with a very long run of encoding extensions. Those beyond the limit
// are still peeled off but not recorded, and since the walk starts at the right, the ones left out
// are the leftmost.
constexpr size_t kMaxEncodings = 100;

}  // namespace

// Expects expnfilename to be the final name, after an index file has been chosen. For
// "dist/pkg.tar.gz" base is 5 and end 15: the dot at 12 gives "gz", so gzip is recorded and end
// becomes 12; the dot at 8 then gives "tar", which sets application/x-tar and stops the loop.
void figure_mime(httpd_conn* hc)
{
    const std::string& name = hc->expnfilename;
    // Only the last path element has extensions.
    const size_t base = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
    // Marks the end of the part not yet examined; peeling moves it left and leaves the name itself
    // untouched.
    size_t end = name.size();
    std::vector<const char*> encodings;
    // Stays in force when there is no extension, when the deciding one is unknown, and when only
    // encodings are found: "notes.gz" is plain text with gzip.
    hc->type = "text/plain; charset=%s";
    // Keeps end - 1 from wrapping. For ".gz" the dot is at 0, so end becomes 0 after the first
    // round; without this test rfind would search the whole name again and find the same dot.
    while (end > base) {
        const size_t dot = name.rfind('.', end - 1);
        // A dot in a directory name does not count: in "v1.2/readme" the only dot is at 2, before
        // base at 5, so the walk stops.
        if (dot == std::string::npos || dot < base) break;
        // A name ending in a dot gives an empty extension, which matches no row and leaves the
        // default type.
        const std::string ext = name.substr(dot + 1, end - dot - 1);
        if (const char* enc = lookup(std::begin(kEncodings), std::end(kEncodings), ext)) {
            if (encodings.size() < kMaxEncodings) encodings.push_back(enc);
            // The next search starts left of this dot, which uncovers the extension underneath.
            end = dot;
            continue;
        }
        if (const char* type = lookup(std::begin(kTypes), std::end(kTypes), ext)) hc->type = type;
        // Ends the walk even when the type is unknown, so "page.html.old" stays plain text and is
        // not taken for HTML.
        break;
    }
    // Drops whatever the connection held before, so a name without encodings leaves the string
    // empty.
    hc->encodings.clear();
    // In the order they appear in the name.
    for (auto it = encodings.rbegin(); it != encodings.rend(); ++it) {
        // The list was gathered from right to left and is read backwards: "a.tar.Z.gz" recorded
        // gzip, then compress, and becomes "compress,gzip". That is the order in which the codings
        // were applied, as the Content-Encoding header requires.
        if (!hc->encodings.empty()) hc->encodings += ',';
        hc->encodings += *it;
    }
}
