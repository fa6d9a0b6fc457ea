import { StrictMode } from "react";
import { createRoot, hydrateRoot } from "react-dom/client";
import "./styles/app.css";
import { HomePage } from "./views/HomePage";

const root = document.getElementById("root")!;
const page = (
  <StrictMode>
    <HomePage />
  </StrictMode>
);

// The static export ships the page pre-rendered in its initial state; the
// development server serves an empty root.
if (root.firstElementChild) hydrateRoot(root, page);
else createRoot(root).render(page);
