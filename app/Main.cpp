/*
 * The program's entry point, which starts MarvoltApplication through the framework's macro.
 */
#include "app/MarvoltApplication.h"

START_JUCE_APPLICATION(MarvoltApplication)
