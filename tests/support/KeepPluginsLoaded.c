// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

/* Linked into the test binaries only when they are built with the sanitizers. libvlc unloads its
 * plugins when the last instance goes away, and LeakSanitizer then reports every allocation made by
 * their code as an unattributable leak from an "<unknown module>". Keeping them mapped lets it see
 * what the plugins still reference, so that real leaks stand out. */
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
