// The CloudIQ network receiver.
#pragma once

void cloudiq_input();
