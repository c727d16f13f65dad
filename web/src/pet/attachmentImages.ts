// The page's own work on chosen image files: a FileReader for the data URL,
// an image element to decode it, a canvas to scale it and encode it.

import type { AttachmentImageTools, DecodedImage } from './core/chat/attachments';

export interface PageImage extends DecodedImage {
  element: HTMLImageElement;
}

export function pageImageTools(doc: Document): AttachmentImageTools<File, PageImage> {
  return {
    readDataUrl: (file) =>
      new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(reader.error));
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(file);
      }),
    decode: async (dataUrl) => {
      const element = doc.createElement('img');
      element.src = dataUrl;
      await element.decode();
      return { element, width: element.naturalWidth, height: element.naturalHeight };
    },
    encodeJpeg: (image, width, height, quality) => {
      const canvas = doc.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d');
      if (!context) return null;
      context.drawImage(image.element, 0, 0, width, height);
      return canvas.toDataURL('image/jpeg', quality);
    },
  };
}
