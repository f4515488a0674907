// Smoothing and size reduction of the stored filter correction.
#pragma once

void refine_filter_corr_size();
