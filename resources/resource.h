// Identifiers of the updater's Windows resources.
#pragma once

#define IDI_ICON1 101
