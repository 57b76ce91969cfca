#pragma once

// Label production: the label request record, the generator that numbers, renders and prints
// the labels of a request, and the module-wide port-printing lock.
#include "labels/Etiqueta.h"
#include "labels/GeraEtiquetaTesteira.h"
#include "labels/PrintLock.h"
