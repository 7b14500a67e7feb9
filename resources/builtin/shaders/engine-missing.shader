// Shows where something could not be drawn: plain magenta, unlit.
shader "Engine/Missing" {
  params {
    albedo "Texture" texture 2d = "white";
    tint "Tint" color = (1, 0, 1, 1);
    cutoff "Alpha cut-off" range(0, 1) = 0.5;
  }
#include "parts/flat.inc" SOLID
}
