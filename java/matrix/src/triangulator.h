// Delaunay triangulation by Fortune's sweep: one triangle for every Voronoi
// vertex the sweep creates, listing the three sites whose cells meet there.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "triangulator_check.h"
#include "triangulator_records.h"

enum TriangulationStatus : int32_t {
  NOT_RUN = 0,
  DONE = 1,
  NO_POINTS = 2,
  COINCIDENT = 3,
  DEGENERATE = 4,
  BUFFER_FULL = 5,
};

class Triangulator {
 public:
  // A uniform double in [0, 1); the jitter draws from it only when the input
  // holds coincident points.
  using UniformSource = double (*)();

  // Copies n points (x[i], y[i]) and sorts them for the sweep. Null arrays
  // are no points.
  Triangulator(int32_t n, const double* x, const double* y, UniformSource uniform);
  Triangulator(const Triangulator&) = delete;
  Triangulator& operator=(const Triangulator&) = delete;
  ~Triangulator();

  // Sweeps once; a further call returns the stored status.
  TriangulationStatus run();

  TriangulationStatus status() const { return status_; }
  int32_t rowCount() const { return row_count_; }
  // The rows as 3 * rowCount() input indices in recording order, or null when
  // there is no row. The caller owns the array (delete[]).
  int32_t* triangles() const;

 private:
  void takeInput(int32_t n, const double* x, const double* y, UniformSource uniform);
  void scaleSites();
  void sortSites();
  bool hasCoincidentNeighbours() const;
  void jitter(double eps, UniformSource uniform);

  void sweep();
  std::size_t blockNodes() const;
  triangulation::Site* nextSite();
  triangulation::Edge* bisector(triangulation::Site* s1, triangulation::Site* s2);
  triangulation::Site* intersection(const triangulation::HalfEdge& h1,
                                    const triangulation::HalfEdge& h2);
  void reachEnd(triangulation::Edge* e, bool forward);
  void collectBoundary();
  bool rowsTileTheHull() const;
  int32_t position(const triangulation::Site& s) const { return static_cast<int32_t>(&s - sites_.data()); }
  void record(const triangulation::Site& a, const triangulation::Site& b,
              const triangulation::Site& c);

  TriangulationStatus status_ = NOT_RUN;
  std::vector<triangulation::Site> sites_;
  // Sites with a coordinate that is not finite sort last and are not swept.
  int32_t swept_ = 0;
  int32_t cursor_ = 0;
  triangulation::Site* bottom_ = nullptr;
  double xmin_ = 0.0;
  double width_ = 0.0;
  int32_t scale_ = 0;
  int32_t skipped_ = 0;

  // Rows of positions in the site array; triangles() gives input indices.
  std::unique_ptr<int32_t[]> rows_;
  int32_t capacity_ = 0;
  int32_t row_count_ = 0;
  // A row that is not clockwise, or two rows on one side of their shared
  // side, was recorded.
  bool misfit_ = false;
  // The sides of rows that no other row shares, found when the sweep ends.
  std::vector<triangulation::Side> boundary_;

  triangulation::NodePool<triangulation::Site> vertices_;
  triangulation::NodePool<triangulation::Edge> edges_;
};
