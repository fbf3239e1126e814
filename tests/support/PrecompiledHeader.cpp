// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The translation unit of the test binaries' shared precompiled header (tests/CMakeLists.txt): a
// target of its own makes the header once for each set of flags, and the binaries reuse it.
