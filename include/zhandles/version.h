/// \file
/// The library's version: the same as the CMake package's (project(VERSION))
/// and the pkg-config files' (a test checks that the three agree).
#pragma once

#define ZHANDLES_VERSION_MAJOR 0  ///< the major version
#define ZHANDLES_VERSION_MINOR 2  ///< the minor version (the SONAME carries it before 1.0)
#define ZHANDLES_VERSION_PATCH 0  ///< the patch version
/// The version as one number, major * 10000 + minor * 100 + patch, for `#if`.
#define ZHANDLES_VERSION 200
