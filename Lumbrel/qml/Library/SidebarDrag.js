// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

.pragma library

// The video a drag carries on its source: the first of `videos`, else `video`; null when the source
// carries none (an object without an id is no video).
function video(source) {
    if (!source)
        return null
    let candidate = null
    if (source.videos !== undefined && source.videos !== null && source.videos.length > 0)
        candidate = source.videos[0]
    else if (source.video !== undefined)
        candidate = source.video
    if (!candidate || typeof candidate.id !== "string" || candidate.id === "")
        return null
    return candidate
}
