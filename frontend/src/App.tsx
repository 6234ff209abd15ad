import logo from './assets/logo.png';

export function App() {
  return (
    <div className="p-8 text-gray-900">
      <img src={logo} alt="Marvetide" className="h-10 w-10" />
    </div>
  );
}
