// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/CNorvane/CNorvane.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

enum { NORVANE_LOG_LINE_SIZE = 1024 };

// Carries the caller's function and context through libvlc's single data pointer. Every logged
// line reads it, so it must outlive the installed callback.
typedef struct norvane_log_record {
    norvane_log_fn fn;
    void* context;
} norvane_log_record;

static void norvane_log_callback(void* data, int level, const libvlc_log_t* ctx, const char* fmt,
                                 va_list args)
{
    const norvane_log_record* record = data;
    // The text lives on this call's stack: fn must copy what it wants to keep after returning.
    char line[NORVANE_LOG_LINE_SIZE];
    const char* module = NULL;
    const char* file = NULL;
    unsigned lineNumber = 0;

    /* vsnprintf always terminates and cuts longer lines. */
    if (vsnprintf(line, sizeof line, fmt, args) < 0) {
        line[0] = '\0';
    }
    libvlc_log_get_context(ctx, &module, &file, &lineNumber);
    record->fn(record->context, level, module, line);
}

void* norvane_log_set(libvlc_instance_t* instance, norvane_log_fn fn, void* context)
{
    norvane_log_record* record = malloc(sizeof *record);
    if (record == NULL) {
        return NULL;
    }
    // Both fields are filled before the callback is installed, as another thread may log through
    // it at once.
    record->fn = fn;
    record->context = context;
    libvlc_log_set(instance, norvane_log_callback, record);
    return record;
}

// Leaves the instance's current callback alone, unlike norvane_log_unset. Freeing a record still
// in use would leave the callback reading freed memory.
void norvane_log_release(void* record)
{
    free(record);
}

void norvane_log_unset(libvlc_instance_t* instance, void* record)
{
    /* libvlc_log_unset returns only once no callback runs any more. */
    libvlc_log_unset(instance);
    free(record);
}
