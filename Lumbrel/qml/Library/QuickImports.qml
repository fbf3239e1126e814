// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Read before the render loop starts, never made: it names the Qt modules the library window imports
// and one of the style's controls, so that their plugins are loaded while the OpenGL driver is not.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import QtQuick.Window

Pane {}
