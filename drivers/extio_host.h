// The host of ExtIO plug-in libraries.
#pragma once

void extio_input();
