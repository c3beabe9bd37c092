// Saving a tool's offline package for the user: JSON text through a temporary object URL.
import { pluginPackageFileName, pluginPackageText } from './catalogue.js';

export const PACKAGE_URL_LIFETIME_MS = 1000;

export function savePluginPackage(id) {
  const text = pluginPackageText(id);
  const name = pluginPackageFileName(id);
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), PACKAGE_URL_LIFETIME_MS);
  }
  return name;
}
