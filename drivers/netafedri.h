// The Afedri-NET network receiver.
#pragma once

void netafedri_input();
