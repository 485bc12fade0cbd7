// Everything the system's code uses of the media graph.
#pragma once

#include "platform/com/ComRuntime.h"
#include "platform/com/KnownGuids.h"
#include "platform/com/TaskMemory.h"
#include "platform/com/WideText.h"
#include "platform/directshow/BaseFilter.h"
#include "platform/directshow/EnumPins.h"
#include "platform/directshow/FileSourceFilter.h"
#include "platform/directshow/GraphBuilder.h"
#include "platform/directshow/MediaControl.h"
#include "platform/directshow/MediaEvent.h"
#include "platform/directshow/MediaType.h"
#include "platform/directshow/Pin.h"
#include "platform/directshow/SampleGrabber.h"
