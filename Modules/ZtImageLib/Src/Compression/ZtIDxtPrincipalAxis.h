// Principal axis of a weighted colour set: the weighted covariance matrix and
// its dominant eigenvector from a closed-form solution of the characteristic
// cubic. The colour fits order and bound the block's colours along this axis.
#pragma once

#include <cstdint>

// Symmetric 3x3 matrix stored as xx, xy, xz, yy, yz, zz.
struct SymmetricMatrix3
{
    float m[6];
};

SymmetricMatrix3 ComputeWeightedCovariance(int32_t count, const float points[][3], const float weights[]);

// Eigenvector of the eigenvalue of largest magnitude (not normalised). Returns
// (1, 1, 1) when the cubic has no three real roots.
void ComputePrincipalAxis(const SymmetricMatrix3& matrix, float axis[3]);

void EigenvectorSimpleRoot(const SymmetricMatrix3& matrix, float root, float vector[3]);
void EigenvectorDoubleRoot(const SymmetricMatrix3& matrix, float root, float vector[3]);
