# Every outside library comes from a Debian 12 package (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS url)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Protobuf REQUIRED)
find_package(GTest REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core DBus Network)
find_package(Qt6Keychain REQUIRED)
if(NOT HALVET_HEADLESS)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Widgets Svg Test)
endif()
if(HALVET_BENCH)
    find_package(benchmark REQUIRED)
endif()

# libzip's CMake package file is broken on Debian 12; pkg-config works.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(FLACPP REQUIRED IMPORTED_TARGET flac++)
pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
# The diarizer's spectra. Through pkg-config: KissFFT's CMake package finds only a static build, which Debian does
# not ship.
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
# The stacking order of X11 windows, read on a connection of our own (window occlusion).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

# Asio and Beast are compiled once (base/asio_impl.cpp, model-sdk/net/beast_impl.cpp), not in every file.
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION BOOST_ASIO_NO_DEPRECATED)
