# Toolchain for the box's processor (32-bit ARM, hard float) with Debian's
# cross compiler and the armhf development packages of tools/deps.
# Test programs run under qemu-arm user emulation, so ctest and the test
# discovery of GoogleTest work as in a native build.
# Used by tools/test-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(BOX_CROSS_TRIPLE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${BOX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BOX_CROSS_TRIPLE}-g++)
# Libraries and package configs of the armhf packages live under
# /usr/lib/arm-linux-gnueabihf; the host's own under another triple are
# never searched.
set(CMAKE_LIBRARY_ARCHITECTURE ${BOX_CROSS_TRIPLE})

# pkg-config must describe the armhf libraries, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${BOX_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# GCC notes that the passing of some arguments changed in GCC 7.1: the whole
# program is built by one compiler, so the note says nothing here.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# The emulator takes the dynamic loader and every library from the armhf
# packages (libc6, libstdc++6 and the rest, all of one build). It is not
# pointed at the cross toolchain's own copy of the C library: that copy is an
# older build than libc6:armhf, which the armhf libraries pull in, and a
# loader of one build with a libc of another crashes in timer_create.
find_program(BOX_QEMU_ARM qemu-arm)
if(BOX_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BOX_QEMU_ARM})
else()
  message(WARNING "qemu-arm not found (tools/deps installs qemu-user): tests cannot run")
endif()
