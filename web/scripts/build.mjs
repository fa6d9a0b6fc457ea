// `npm run build [-- --outDir DIR]`: the page's static export. Vite builds the
// scripts and the style sheet; then the home page's first paint is rendered
// into index.html, the not-found document is written, and the Windows
// download is compiled into downloads/.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build, createServer } from "vite";

const webRoot = fileURLToPath(new URL("..", import.meta.url));
const AppMarker = "<!--app-html-->";

function parseOutDir(args) {
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "--outDir") {
      if (i + 1 >= args.length) throw new Error("--outDir needs a folder");
      return args[i + 1];
    }
    if (args[i].startsWith("--outDir=")) return args[i].slice("--outDir=".length);
    throw new Error(`unknown argument: ${args[i]}`);
  }
  return undefined;
}

async function renderDocuments() {
  const server = await createServer({
    root: webRoot,
    logLevel: "error",
    appType: "custom",
    server: { middlewareMode: true, hmr: false, ws: false },
  });
  try {
    const { renderHomePage, renderNotFoundPage } = await server.ssrLoadModule("/src/views/renderStatic.tsx");
    return { home: renderHomePage(), notFound: renderNotFoundPage() };
  } finally {
    await server.close();
  }
}

function writeDocuments(outDir, { home, notFound }) {
  const indexPath = path.join(outDir, "index.html");
  const template = readFileSync(indexPath, "utf8");
  if (!template.includes(AppMarker)) throw new Error(`${indexPath}: no ${AppMarker} in the built document`);
  writeFileSync(indexPath, template.replace(AppMarker, () => home));

  // The not-found document shares the head (style sheet, font) but runs no script.
  const staticTemplate = template
    .replace(/[ \t]*<script\b[^>]*>[\s\S]*?<\/script>\n?/g, "")
    .replace(/[ \t]*<link rel="modulepreload"[^>]*>\n?/g, "");
  writeFileSync(path.join(outDir, "404.html"), staticTemplate.replace(AppMarker, () => notFound));
}

function buildInstaller(outDir) {
  const target = path.join(outDir, "downloads", "ZORVIN-Setup.exe");
  mkdirSync(path.dirname(target), { recursive: true });
  execFileSync(
    "x86_64-w64-mingw32-gcc",
    [
      "-Os",
      "-s",
      "-mwindows",
      "-municode",
      "-Wall",
      "-Werror",
      // No link time stamp, so the same source gives the same bytes.
      "-Wl,--no-insert-timestamp",
      "-o",
      target,
      path.join(webRoot, "installer", "zorvin-setup.c"),
    ],
    { stdio: "inherit" },
  );
}

const outDirArg = parseOutDir(process.argv.slice(2));
let outDir;
await build({
  root: webRoot,
  mode: "production",
  ...(outDirArg ? { build: { outDir: outDirArg } } : {}),
  // The folder as the configuration resolves it, for the steps below.
  plugins: [{ name: "zorvin-out-dir", configResolved: (c) => void (outDir = path.resolve(c.root, c.build.outDir)) }],
});
writeDocuments(outDir, await renderDocuments());
buildInstaller(outDir);
console.log(`page export written to ${outDir}`);
