// Weighted covariance and its principal eigenvector for the DXT colour fits.
#include "Compression/ZtIDxtPrincipalAxis.h"

#include <cfloat>
#include <cmath>

SymmetricMatrix3 ComputeWeightedCovariance(int32_t count, const float points[][3], const float weights[])
{
    // With count 0 or less the zero matrix comes back, and ComputePrincipalAxis then finds every
    // root to be 0 and returns the zero vector.
    SymmetricMatrix3 covariance = {};
    if (count <= 0)
        return covariance;
    float total = 0.0f;
    float centroid[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < count; ++i)
    {
        total += weights[i];
        for (int c = 0; c < 3; ++c)
            centroid[c] += weights[i] * points[i][c];
    }
    // Dividing by the weight sum gives the weighted centroid. The sums below are not divided
    // again, so the matrix scales with the total weight.
    const float inverseTotal = 1.0f / total;
    for (int c = 0; c < 3; ++c)
        centroid[c] *= inverseTotal;
    for (int i = 0; i < count; ++i)
    {
        const float a[3] = {points[i][0] - centroid[0], points[i][1] - centroid[1],
                            points[i][2] - centroid[2]};
        // Each point adds w·(p − centroid)(p − centroid)ᵀ in the xx, xy, xz, yy, yz, zz order. For
        // points (0,0,0) and (2,0,0) of weight 1 the centroid is (1,0,0) and xx comes to 1 + 1 =
        // 2.
        const float b[3] = {weights[i] * a[0], weights[i] * a[1], weights[i] * a[2]};
        covariance.m[0] += a[0] * b[0];
        covariance.m[1] += a[0] * b[1];
        covariance.m[2] += a[0] * b[2];
        covariance.m[3] += a[1] * b[1];
        covariance.m[4] += a[1] * b[2];
        covariance.m[5] += a[2] * b[2];
    }
    return covariance;
}

void EigenvectorSimpleRoot(const SymmetricMatrix3& matrix, float root, float vector[3])
{
    const float* m = matrix.m;
    const float d0 = m[0] - root;
    const float d3 = m[3] - root;
    const float d5 = m[5] - root;
    // u holds the adjugate of (m − root I) in the same six-entry order, each entry a 2x2 cofactor.
    const float u[6] = {d3 * d5 - m[4] * m[4], m[2] * m[4] - m[1] * d5, m[1] * m[4] - m[2] * d3,
                        d0 * d5 - m[2] * m[2], m[1] * m[2] - m[4] * d0, d0 * d3 - m[1] * m[1]};
    int largest = 0;
    float largestMagnitude = std::fabs(u[0]);
    for (int k = 1; k < 6; ++k)
    {
        if (std::fabs(u[k]) > largestMagnitude)
        {
            largestMagnitude = std::fabs(u[k]);
            largest = k;
        }
    }
    // Each row of the adjugate of (m - root I) is parallel to the eigenvector.
    static constexpr int kRow[6][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}, {1, 3, 4}, {2, 4, 5}, {2, 4, 5}};
    // kRow maps the largest entry to an adjugate row that contains it (the xy entry picks row y),
    // so the copied row holds the largest cofactor rather than one that may have cancelled to near
    // zero.
    for (int c = 0; c < 3; ++c)
        vector[c] = u[kRow[largest][c]];
}

void EigenvectorDoubleRoot(const SymmetricMatrix3& matrix, float root, float vector[3])
{
    const float* m = matrix.m;
    const float d[6] = {m[0] - root, m[1], m[2], m[3] - root, m[4], m[5] - root};
    int largest = 0;
    float largestMagnitude = std::fabs(d[0]);
    for (int k = 1; k < 6; ++k)
    {
        if (std::fabs(d[k]) > largestMagnitude)
        {
            largestMagnitude = std::fabs(d[k]);
            largest = k;
        }
    }
    // Any vector orthogonal to the largest row spans the simple eigenspace.
    switch (largest)
    {
    case 0:
    case 1:
        vector[0] = -d[1];
        vector[1] = d[0];
        vector[2] = 0.0f;
        break;
    case 2:
        vector[0] = d[2];
        vector[1] = 0.0f;
        vector[2] = -d[0];
        break;
    case 3:
    case 4:
        vector[0] = 0.0f;
        vector[1] = -d[4];
        vector[2] = d[3];
        break;
    default:
        vector[0] = 0.0f;
        vector[1] = -d[5];
        vector[2] = d[4];
        break;
    }
}

void ComputePrincipalAxis(const SymmetricMatrix3& matrix, float axis[3])
{
    const float* m = matrix.m;
    // c0, c1 and c2 are the determinant, the sum of the principal 2x2 minors and the trace, so the
    // eigenvalues solve λ³ − c2·λ² + c1·λ − c0 = 0.
    const float c0 = m[0] * m[3] * m[5] + 2.0f * m[1] * m[2] * m[4] - m[0] * m[4] * m[4] -
                     m[3] * m[2] * m[2] - m[5] * m[1] * m[1];
    const float c1 = m[0] * m[3] + m[0] * m[5] + m[3] * m[5] - m[1] * m[1] - m[2] * m[2] - m[4] * m[4];
    const float c2 = m[0] + m[3] + m[5];

    // Substituting λ = t + c2/3 gives the depressed cubic t³ + a·t + b = 0 (0.074074075 is 2/27).
    const float a = c1 - 0.33333334f * c2 * c2;
    const float b = (0.33333334f * c1 - 0.074074075f * c2 * c2) * c2 - c0;
    // q = a³/27 + b²/4 is the cubic's discriminant: positive for one real root, near zero for a
    // repeated root and negative for three distinct roots, with FLT_EPSILON setting the width of
    // the near-zero band.
    const float q = 0.037037037f * a * a * a + 0.25f * b * b;

    if (q > FLT_EPSILON)
    {
        axis[0] = axis[1] = axis[2] = 1.0f;
        return;
    }
    const float third = c2 * 0.33333334f;
    if (q >= -FLT_EPSILON)
    {
        // Double root: one simple and one repeated eigenvalue.
        const float rt = b >= 0.0f ? std::pow(0.5f * b, 1.0f / 3.0f) : -std::pow(-0.5f * b, 1.0f / 3.0f);
        const float l1 = third + rt;
        const float l2 = third - 2.0f * rt;
        if (std::fabs(l1) > std::fabs(l2))
            EigenvectorDoubleRoot(matrix, l1, axis);
        else
            EigenvectorSimpleRoot(matrix, l2, axis);
        return;
    }
    // Three distinct real roots.
    const float theta = std::atan2(std::sqrt(-q), -0.5f * b);
    const float rho = std::sqrt(0.25f * b * b - q);
    const float rt = std::pow(rho, 1.0f / 3.0f);
    const float ct = std::cos(theta / 3.0f);
    const float st = std::sin(theta / 3.0f);
    const float r3 = std::sqrt(3.0f);
    const float l1 = third + 2.0f * rt * ct;
    const float l2 = third - rt * (ct + r3 * st);
    const float l3 = third - rt * (ct - r3 * st);
    // The root of largest magnitude is kept, the earlier one on ties.
    float root = l1;
    if (std::fabs(l2) > std::fabs(root))
        root = l2;
    if (std::fabs(l3) > std::fabs(root))
        root = l3;
    EigenvectorSimpleRoot(matrix, root, axis);
}
