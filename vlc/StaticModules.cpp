// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// libvlc's module bank looks up this array (a weak symbol of libvlccore) and registers the modules
// it lists next to its installed plugins. It must be defined in every executable that uses
// Norvane: a definition inside a static library is never pulled in by the weak reference.
extern "C" {

typedef int (*vlc_set_cb)(void*, void*, int, ...);
typedef int (*vlc_plugin_cb)(vlc_set_cb, void*);

int vlc_entry__samplebufferdisplay(vlc_set_cb, void*);
int vlc_entry__norvane_vmem(vlc_set_cb, void*);
int vlc_entry__norvanethumbnail(vlc_set_cb, void*);

vlc_plugin_cb vlc_static_modules[] = {
    vlc_entry__samplebufferdisplay,
    vlc_entry__norvane_vmem,
    vlc_entry__norvanethumbnail,
    nullptr,
};
}
