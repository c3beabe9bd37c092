// Saving a tool's offline package for the user as a JSON file.
import { downloadBlob } from '../client/save.js';
import { pluginPackageFileName, pluginPackageText } from './catalogue.js';

export function savePluginPackage(id) {
  const name = pluginPackageFileName(id);
  downloadBlob(name, new Blob([pluginPackageText(id)], { type: 'application/json' }));
  return name;
}
