// Precompiled for the test programs (cmake/Pch.cmake): JUCE's headers and GoogleTest's.
#pragma once

#include "Juce.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
