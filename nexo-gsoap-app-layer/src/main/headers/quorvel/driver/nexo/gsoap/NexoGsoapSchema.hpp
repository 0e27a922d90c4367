#pragma once

// The nexo schema classes (SaleToPOIRequest, SaleToPOIResponse, MessageHeaderType,
// PaymentRequestType, ... in the global namespace) and their serializers,
// generated at build time from src/main/gsoap/nexo.h.
#include "soapH.h"
