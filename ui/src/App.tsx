import LoadingScreen from "./LoadingScreen";

export default function App() {
  return <LoadingScreen />;
}
