# Every outside library, found once; targets link qedrin_thirdparty.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

# What every library of ours may use: header-only or everywhere-needed
# libraries. The others are linked by the one folder that owns them (see
# src/CMakeLists.txt), and cmake/check_includes.cmake refuses their headers
# elsewhere, so a wrong include fails the build.
add_library(qedrin_common INTERFACE)
target_link_libraries(qedrin_common INTERFACE
  Threads::Threads nlohmann_json::nlohmann_json Boost::headers fmt::fmt)
target_compile_definitions(qedrin_common INTERFACE
  PCRE2_CODE_UNIT_WIDTH=8 BOOST_ASIO_NO_DEPRECATED)

# Everything, for build tools and stand-ins outside the layers.
add_library(qedrin_thirdparty INTERFACE)
target_link_libraries(qedrin_thirdparty INTERFACE
  qedrin_common OpenSSL::Crypto CURL::libcurl PkgConfig::SQLITE3 PkgConfig::PCRE2 PkgConfig::ICU
  PkgConfig::SODIUM PkgConfig::LIBZIP PkgConfig::BROTLI)

if(NOT QEDRIN_FUZZ)
  find_package(GTest REQUIRED)
  if(QEDRIN_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()
